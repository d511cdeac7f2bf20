#pragma once
// Base of the wire models: plain records whose fields map one to one onto JSON members.
//
// Presence follows the field's C++ type:
//   std::optional<...>      written only when set (never as null); set-but-empty values
//                           ("" , [] , {}) are written, because the Hub expects them
//   bool / integers         always written
//   a nested model by value created with its parent, always written
// Each model's key table lives in its .cpp; toJson and fromJson both walk it, so a key
// cannot differ between writing and reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace lv::models {

// A member the Hub accepts either as text or as a number ("os-architecture").
using TextOrNumber = std::variant<std::string, std::int64_t>;
// A free-form JSON dictionary member.
using Dictionary = nlohmann::json::object_t;

template <class Derived>
class JsonModel {
 public:
  nlohmann::json toJson() const;
  // Compact UTF-8 JSON. Nothing when a text field is not valid UTF-8.
  std::optional<std::string> toJsonBytes() const;
  // The same document for log lines; never fails (invalid UTF-8 comes out as U+FFFD).
  std::string toJsonText() const;

  // A freshly created model with every member of the expected type taken over; a member
  // of any other type counts as missing. Nothing when `json` is not an object.
  static std::optional<Derived> fromJson(const nlohmann::json& json);
  // As fromJson, from JSON text; nothing when the text is not a JSON object.
  static std::optional<Derived> fromJsonBytes(std::string_view bytes);

  bool operator==(const JsonModel&) const = default;
};

}  // namespace lv::models
