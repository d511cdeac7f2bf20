#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lv::helper {

// Writes one property of the admin file for the agent: only the pairs the agent keeps
// there (root_operations::writableAdminProperties), only text that is empty or an http(s)
// address, through the defaults tool with an argument vector (-dict-add key -string value).
class AdminPropertyWriter {
 public:
  // Why the helper will not write this; nothing when it will.
  static std::optional<std::string> refusal(const std::string& section, const std::string& key,
                                            const std::string& value);
  // The defaults tool's exit status (127 when it could not start).
  static std::int64_t write(const std::filesystem::path& adminFile, const std::string& section,
                            const std::string& key, const std::string& value, int stopFd = -1);
};

}  // namespace lv::helper
