/*
 * Reads the version string from the PackageInfo member inside a zip-format package using minizip,
 * and parses that member as a property list. Any failure yields no version, and the archive is
 * closed on every path once it has been opened.
 */
#include "updater/PackageVersion.h"

#include <minizip/unzip.h>

#include <string>

#include "platform/PropertyList.h"

namespace lv::updater {
namespace {

constexpr char kInfoMember[] = "PackageInfo";
// Larger members are not read, which bounds the string allocated from the size the archive
// declares.
constexpr unsigned long kMaxInfoSize = 64 * 1024;  // a few keys; anything larger is not one

}  // namespace

std::optional<std::string> packageVersion(const std::filesystem::path& package) {
  unzFile zip = unzOpen64(package.c_str());
  if (zip == nullptr) return std::nullopt;
  std::optional<std::string> version;
  unz_file_info64 info{};
  // The third argument 1 asks for a case-sensitive name match, and each step runs only if the
  // previous one succeeded.
  if (unzLocateFile(zip, kInfoMember, 1) == UNZ_OK &&
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      info.uncompressed_size <= kMaxInfoSize && unzOpenCurrentFile(zip) == UNZ_OK) {
    std::string text(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int read = text.empty() ? 0 : unzReadCurrentFile(zip, text.data(), static_cast<unsigned>(text.size()));
    // The text is parsed only when the whole declared size was read and the member closed cleanly.
    // An empty version string counts as no version.
    const bool whole = unzCloseCurrentFile(zip) == UNZ_OK && read == static_cast<int>(text.size());
    const auto plist = whole ? plist::parse(text) : std::nullopt;
    if (plist && plist->is_object()) {
      auto it = plist->find("version");
      if (it != plist->end() && it->is_string() && !it->get<std::string>().empty()) version = it->get<std::string>();
    }
  }
  unzClose(zip);
  return version;
}

}  // namespace lv::updater
