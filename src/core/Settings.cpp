/*
 * Overrides come from the environment; an unset or empty variable counts as absent, so the shipped
 * default applies.
 */
#include "Settings.h"

#include <cstdlib>

namespace lv {

std::string_view settingView(const char* name, std::string_view shippedDefault) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return shippedDefault;
}

std::string setting(const char* name, std::string_view shippedDefault) {
  return std::string(settingView(name, shippedDefault));
}

}  // namespace lv
