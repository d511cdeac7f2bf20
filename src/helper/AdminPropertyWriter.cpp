/*
 * Checks a requested admin property write and performs it through a command-line tool. refusal
 * returns the first reason that fails, in the order written, or nothing when the write is
 * acceptable; write returns the tool's exit status.
 */
#include "helper/AdminPropertyWriter.h"

#include <algorithm>

#include "core/config/Settings.h"
#include "core/helper/RootOperations.h"
#include "helper/ShellCommand.h"

namespace lv::helper {
namespace {

// Counted in bytes, so a value of exactly 2048 bytes passes.
constexpr std::size_t kMaxValue = 2048;

// The cast makes UTF-8 bytes from 0x80 up compare as large, so they are not taken as control
// characters.
bool controlCharacter(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> AdminPropertyWriter::refusal(const std::string& section, const std::string& key,
                                                        const std::string& value) {
  const auto& writable = root_operations::writableAdminProperties();
  // Section and key must match the same entry.
  if (std::ranges::none_of(writable, [&](const auto& p) { return p.section == section && p.key == key; }))
    return "the property " + section + "/" + key + " is not one the agent writes";
  if (value.size() > kMaxValue) return "the value is longer than " + std::to_string(kMaxValue) + " bytes";
  if (std::ranges::any_of(value, controlCharacter)) return "the value holds a control character";
  // Both properties are service addresses; an empty one means "none found".
  if (!value.empty() && !value.starts_with("https://") && !value.starts_with("http://"))
    return "the value is not an http(s) address";
  return std::nullopt;
}

// The tool path comes from a setting, with a default.
std::int64_t AdminPropertyWriter::write(const std::filesystem::path& adminFile, const std::string& section,
                                        const std::string& key, const std::string& value, int stopFd) {
  // "-string" keeps the value text even when it looks like one of the tool's type options.
  return runTool({lv::setting("LUMIVANE_DEFAULTS_TOOL", "/usr/bin/defaults"), "write", adminFile.string(), section,
                  "-dict-add", key, "-string", value},
                 stopFd)
      .status;
}

}  // namespace lv::helper
