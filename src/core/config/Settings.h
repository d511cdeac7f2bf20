#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// Shipped defaults that an installation or a test may override: built-in passwords,
// keys, tool paths and URLs live here, each named once near the code that uses it.
// Under a test root the override is the environment variable of that name; a real
// installation (root "/") reads it from the root-owned settings file instead and
// ignores the environment, so nothing a user sets decides what reaches root.
std::string setting(const char* name, std::string_view shippedDefault);
// The same without a copy, for every-call paths: the view is valid until the environment
// changes, or (settings file) until this thread asks for the same name again, or, for the
// default, as long as the text it was given.
std::string_view settingView(const char* name, std::string_view shippedDefault);

inline constexpr const char* kInstalledSettingsFile = "/Library/Preferences/com.lumivane.settings.plist";

// Each program's main calls this once it knows its root: "/" switches to the file.
void chooseSettingsSource(const std::filesystem::path& root);
// Overrides come from `file` only (an empty path: from the environment again).
void useSettingsFile(std::filesystem::path file);

// The value named in a settings file (a property list, one text per name); nothing when
// the file is missing, not a regular file owned by root, writable by group or others,
// in a folder others can change, or a link.
std::optional<std::string> settingFromFile(const std::filesystem::path& file, const char* name);

}  // namespace lv
