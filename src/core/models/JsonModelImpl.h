#pragma once
// Definitions behind JsonModel. Included only by the models' own .cpp files, which
// define each model's key table and instantiate JsonModel for it; everyone else links
// to those instantiations.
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

}  // namespace lv::models
