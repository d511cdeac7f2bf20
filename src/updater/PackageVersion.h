#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lv::updater {

// The version an installer package declares in its "PackageInfo" ("version"); nothing
// when the package cannot be read or declares none. Read after the signature check, the
// signature covers it.
std::optional<std::string> packageVersion(const std::filesystem::path& package);

}  // namespace lv::updater
