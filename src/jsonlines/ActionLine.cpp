/*
 * Turns an input line into an ActionLine and reads its text members.
 */
#include "jsonlines/ActionLine.h"

#include "core/wire/JsonAccess.h"

namespace lv {

std::optional<ActionLine> ActionLine::read(const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return std::nullopt;
  // Invalid JSON parses to a discarded value instead of throwing, so isObject then reports false.
  return ActionLine(nlohmann::json::parse(text, nullptr, false));
}

std::optional<std::string> ActionLine::member(const char* key) const { return json::stringMember(json_, key); }

}  // namespace lv
