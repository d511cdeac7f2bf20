#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// Sections of an executable that hold a property list in XML (the ELF form of the
// Mach-O __info_plist and __launchd_plist sections).
inline constexpr const char* kInfoPlistSection = ".lv_info_plist";
inline constexpr const char* kLaunchdPlistSection = ".lv_launchd_plist";

// The raw bytes of a named section of an ELF file (64- or 32-bit, either byte order),
// read by the section headers only; nothing when the file is not ELF, the section is
// absent or the headers point outside the file.
std::optional<std::string> readElfSection(const std::filesystem::path& file,
                                          const std::string& sectionName);
// The property list in that section, as a dictionary.
std::optional<nlohmann::json> readEmbeddedPlist(const std::filesystem::path& file,
                                                const std::string& sectionName);

}  // namespace lv
