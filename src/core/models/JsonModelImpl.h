#pragma once
// Definitions behind JsonModel. Included only by the models' own .cpp files, which
// define each model's key table and instantiate JsonModel for it; everyone else links
// to those instantiations.
#include <concepts>
#include <exception>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/models/JsonModel.h"

namespace lv::models {

template <class Model, class Member>
struct Field {
  const char* key;
  Member Model::*member;
};

template <class Model, class Member>
constexpr Field<Model, Member> field(const char* key, Member Model::*member) {
  return {key, member};
}

// The key table of a model: a tuple of fields. Specialised in each model's .cpp.
template <class Model>
constexpr auto keyTable();

template <class T>
concept WireModel = std::is_base_of_v<JsonModel<T>, T>;

namespace detail {

std::optional<std::string> dumpStrict(const nlohmann::json& json);
std::string dumpLenient(const nlohmann::json& json);
std::optional<nlohmann::json> parseObject(std::string_view bytes);
void logReadFailure(const char* reason);

// --- writing ---

inline void put(nlohmann::json& out, const char* key, const std::string& value) { out[key] = value; }
inline void put(nlohmann::json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}
inline void put(nlohmann::json& out, const char* key, bool value) { out[key] = value; }
inline void put(nlohmann::json& out, const char* key, std::int32_t value) { out[key] = value; }
inline void put(nlohmann::json& out, const char* key, std::int64_t value) { out[key] = value; }
inline void put(nlohmann::json& out, const char* key, const std::optional<TextOrNumber>& value) {
  if (!value) return;
  std::visit([&](const auto& v) { out[key] = v; }, *value);
}
inline void put(nlohmann::json& out, const char* key, const std::optional<Dictionary>& value) {
  if (value) out[key] = *value;
}
inline void put(nlohmann::json& out, const char* key,
                const std::optional<std::vector<std::string>>& value) {
  if (value) out[key] = *value;
}
template <WireModel M>
void put(nlohmann::json& out, const char* key, const M& value) {
  out[key] = value.toJson();
}
template <WireModel M>
void put(nlohmann::json& out, const char* key, const std::optional<M>& value) {
  if (value) out[key] = value->toJson();
}
template <WireModel M>
void put(nlohmann::json& out, const char* key, const std::optional<std::vector<M>>& value) {
  if (!value) return;
  auto array = nlohmann::json::array();
  for (const auto& element : *value) array.push_back(element.toJson());
  out[key] = std::move(array);
}

// --- reading: a member of another type leaves the field as created ---

template <std::signed_integral I>
std::optional<I> integer(const nlohmann::json& in) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  if (in.is_number_unsigned()) {
    const auto v = in.get<std::uint64_t>();
    if (v <= max) return static_cast<I>(v);
  } else if (in.is_number_integer()) {
    const auto v = in.get<std::int64_t>();
    if (v >= std::numeric_limits<I>::min() && v <= std::numeric_limits<I>::max())
      return static_cast<I>(v);
  }
  return std::nullopt;
}

inline void take(const nlohmann::json& in, std::string& field) {
  if (in.is_string()) field = in.get<std::string>();
}
inline void take(const nlohmann::json& in, std::optional<std::string>& field) {
  if (in.is_string()) field = in.get<std::string>();
}
inline void take(const nlohmann::json& in, bool& field) {
  if (in.is_boolean()) field = in.get<bool>();
}
inline void take(const nlohmann::json& in, std::int32_t& field) {
  if (auto v = integer<std::int32_t>(in)) field = *v;
}
inline void take(const nlohmann::json& in, std::int64_t& field) {
  if (auto v = integer<std::int64_t>(in)) field = *v;
}
inline void take(const nlohmann::json& in, std::optional<TextOrNumber>& field) {
  if (in.is_string()) {
    field = in.get<std::string>();
  } else if (auto v = integer<std::int64_t>(in)) {
    field = *v;
  }
}
inline void take(const nlohmann::json& in, std::optional<Dictionary>& field) {
  if (in.is_object()) field = in.get<Dictionary>();
}
inline void take(const nlohmann::json& in, std::optional<std::vector<std::string>>& field) {
  if (!in.is_array()) return;
  std::vector<std::string> values;
  for (const auto& element : in) {
    if (!element.is_string()) return;  // an array of another kind counts as missing
    values.push_back(element.get<std::string>());
  }
  field = std::move(values);
}
template <WireModel M>
void take(const nlohmann::json& in, M& field) {
  if (auto v = M::fromJson(in)) field = std::move(*v);
}
template <WireModel M>
void take(const nlohmann::json& in, std::optional<M>& field) {
  if (auto v = M::fromJson(in)) field = std::move(*v);
}
template <WireModel M>
void take(const nlohmann::json& in, std::optional<std::vector<M>>& field) {
  if (!in.is_array()) return;
  std::vector<M> values;
  for (const auto& element : in) {
    auto v = M::fromJson(element);
    if (!v) return;
    values.push_back(std::move(*v));
  }
  field = std::move(values);
}

}  // namespace detail

template <class Derived>
nlohmann::json JsonModel<Derived>::toJson() const {
  auto out = nlohmann::json::object();
  const auto& self = static_cast<const Derived&>(*this);
  std::apply([&](const auto&... f) { (detail::put(out, f.key, self.*(f.member)), ...); },
             keyTable<Derived>());
  return out;
}

template <class Derived>
std::optional<std::string> JsonModel<Derived>::toJsonBytes() const {
  return detail::dumpStrict(toJson());
}

template <class Derived>
std::string JsonModel<Derived>::toJsonText() const {
  return detail::dumpLenient(toJson());
}

template <class Derived>
std::optional<Derived> JsonModel<Derived>::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  try {
    Derived model;
    auto takeMember = [&](const auto& f) {
      if (auto it = json.find(f.key); it != json.end()) detail::take(*it, model.*(f.member));
    };
    std::apply([&](const auto&... f) { (takeMember(f), ...); }, keyTable<Derived>());
    return model;
  } catch (const std::exception& e) {
    detail::logReadFailure(e.what());
    return std::nullopt;
  }
}

template <class Derived>
std::optional<Derived> JsonModel<Derived>::fromJsonBytes(std::string_view bytes) {
  auto json = detail::parseObject(bytes);
  if (!json) return std::nullopt;
  return fromJson(*json);
}

}  // namespace lv::models
