#pragma once
#include <string>
#include <string_view>

namespace lv {

// Shipped defaults that an installation or a test may override: built-in passwords,
// keys, tool paths and URLs live here, each named once near the code that uses it.
// The override is the environment variable of that name.
std::string setting(const char* name, std::string_view shippedDefault);
// The same without a copy, for every-call paths: the view is valid until the environment
// changes or, for the default, as long as the text it was given.
std::string_view settingView(const char* name, std::string_view shippedDefault);

}  // namespace lv
