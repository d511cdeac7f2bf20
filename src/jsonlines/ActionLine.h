#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// One line a user gives a headless program on its input, a JSON object such as
// {"action":"button","name":"close"}. Every program reads its actions this way; what an
// action does is each program's own.
class ActionLine {
 public:
  // Nothing for a blank line, which every program skips.
  static std::optional<ActionLine> read(const std::string& text);

  // False when the line is not a JSON object (or not JSON at all).
  bool isObject() const { return json_.is_object(); }
  // The member `key` when it is a text; nothing otherwise.
  std::optional<std::string> member(const char* key) const;
  // The same, empty when missing.
  std::string text(const char* key) const { return member(key).value_or(""); }

 private:
  explicit ActionLine(nlohmann::json json) : json_(std::move(json)) {}
  nlohmann::json json_;
};

}  // namespace lv
