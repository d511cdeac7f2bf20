#pragma once
// Base of the wire models: plain records whose fields map one to one onto JSON members.
//
// Presence follows the field's C++ type:
//   std::optional<...>      written only when set (never as null); set-but-empty values
//                           ("" , [] , {}) are written, because the Hub expects them
//   bool / integers         always written
//   a nested model by value created with its parent, always written
// Each model's key table lives in its .cpp, next to the model's fields. Replies are read
// as plain JSON, without models.
#include <cstdint>
#include <optional>
#include <string>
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

  bool operator==(const JsonModel&) const = default;
};

}  // namespace lv::models
