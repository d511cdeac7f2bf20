/*
 * Gives a file a type identifier and tests whether one type conforms to another. typeOfFile looks
 * at the entry itself without following links. Directories are applications or folders, decided by
 * their Contents/Info.plist. Regular files are typed by a content signature and, failing that, by
 * extension, and anything else is a plain item. conformsTo walks a fixed table of direct parents
 * upward, so a type conforms to itself and to each ancestor reachable in that table.
 */
#include "platform/FileTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "platform/PropertyList.h"

namespace lv::filetypes {
namespace {

namespace fs = std::filesystem;

constexpr char kUdif[] = "com.apple.disk-image-udif";
constexpr char kIso[] = "public.iso-image";
constexpr char kFolder[] = "public.folder";
constexpr char kData[] = "public.data";

// Direct parents of each type the installers can meet.
const std::map<std::string_view, std::vector<std::string_view>>& parents() {
  // A type absent from this table conforms only to itself; "public.content" and "public.item" end
  // the walk.
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {kApplicationBundle, {"com.apple.application", "com.apple.package", "public.executable"}},
      {"com.apple.application", {"public.data"}},
      {"com.apple.package", {"public.directory"}},
      {kFolder, {"public.directory"}},
      {"public.directory", {"public.item"}},
      {kUdif, {kDiskImage}},
      {kIso, {kDiskImage}},
      {kDiskImage, {kData}},
      {kInstallerPackage, {kData}},
      {kElectronicPublication, {kZipArchive, "public.composite-content"}},
      {kPdf, {"public.composite-content", kData}},
      {"public.composite-content", {"public.content"}},
      {"public.content", {}},
      {kZipArchive, {"public.archive"}},
      {"public.archive", {kData}},
      {kData, {"public.item"}},
  };
  return table;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool regularFile(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder is an application when it carries Contents/Info.plist and is named ".app" or
// declares itself one ("APPL"); plug-in bundles carry the same file.
const char* folderType(const fs::path& path) {
  const fs::path info = path / "Contents" / "Info.plist";
  if (!regularFile(info)) return kFolder;
  // The name test comes before the plist is parsed, so "Tool.APP" with an Info.plist is an
  // application whatever the plist says.
  if (lowered(path.extension().string()) == ".app") return kApplicationBundle;
  auto plist = plist::readFile(info);
  // An unreadable plist, or one whose top level is not a dictionary, leaves a plain folder.
  if (!plist || !plist->is_object()) return kFolder;
  // Any value, of any type, may stand there: only the text "APPL" makes an application.
  const auto type = plist->find("CFBundlePackageType");
  if (type != plist->end() && type->is_string() && type->get_ref<const std::string&>() == "APPL")
    return kApplicationBundle;
  return kFolder;
}

std::string readAt(int fd, off_t offset, std::size_t size) {
  std::string out(size, '\0');
  const ssize_t n = ::pread(fd, out.data(), size, offset);
  // A short read returns fewer bytes and an error returns an empty string, so the comparisons
  // below simply fail.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The type a file's first bytes (or a disk image's trailer) give it; nothing when the
// content carries no signature we know.
std::optional<std::string> typeByContent(int fd, off_t size) {
  const std::string head = readAt(fd, 0, 128);
  // rfind with position 0 is a prefix test.
  if (head.rfind("%PDF-", 0) == 0) return kPdf;
  if (head.rfind("xar!", 0) == 0) return kInstallerPackage;  // the system's flat packages
  if (head.size() >= 30 && head.compare(0, 4, "PK\x03\x04") == 0) {
    // A zip is told apart by its first member, the way EPUB's "mimetype" works.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    // Bytes 26 to 29 of a zip local header hold the name and extra-field lengths as little-endian
    // 16-bit numbers.
    const std::size_t nameLength = byte(26) | byte(27) << 8;
    const std::size_t extraLength = byte(28) | byte(29) << 8;
    // Only the part of the name that falls within the first 128 bytes is compared.
    const std::string name = head.substr(30, nameLength);
    if (name == "mimetype") {
      const std::string kind = "application/epub+zip";
      // For "mimetype" with no extra field, the 20 bytes at offset 38 must read exactly
      // "application/epub+zip".
      if (readAt(fd, static_cast<off_t>(30 + nameLength + extraLength), kind.size()) == kind)
        return kElectronicPublication;
    }
    if (name == "LVImage.plist") return kUdif;
    if (name == "PackageInfo") return kInstallerPackage;
    return kZipArchive;
  }
  // The UDIF trailer occupies the last 512 bytes, so a file shorter than that is never tested for
  // it.
  if (size >= 512 && readAt(fd, size - 512, 4) == "koly") return kUdif;
  return std::nullopt;
}

std::string typeByExtension(const fs::path& path) {
  static const std::map<std::string, const char*> byExtension = {
      {".dmg", kUdif},          {".cdr", kIso}, {".iso", kIso},
      {".pkg", kInstallerPackage}, {".mpkg", kInstallerPackage},
      {".epub", kElectronicPublication}, {".pdf", kPdf}, {".zip", kZipArchive},
  };
  auto it = byExtension.find(lowered(path.extension().string()));
  return it != byExtension.end() ? it->second : kData;
}

}  // namespace

std::optional<std::string> typeOfFile(const fs::path& path) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link is typed as "public.item" below; a missing
  // path gives nothing.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return folderType(path);
  if (!S_ISREG(st.st_mode)) return std::string("public.item");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // An unopenable file is still typed by its name.
  if (fd < 0) return typeByExtension(path);
  auto byContent = typeByContent(fd, st.st_size);
  ::close(fd);
  // Unknown content with an unknown extension ends as "public.data".
  return byContent ? *byContent : typeByExtension(path);
}

// Depth-first over the parents: com.apple.disk-image-udif reaches public.item through the disk
// image type and public.data.
bool conformsTo(std::string_view type, std::string_view parent) {
  if (type == parent) return true;
  auto it = parents().find(type);
  if (it == parents().end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](std::string_view p) { return conformsTo(p, parent); });
}

// A path that cannot be examined conforms to nothing.
bool typeOfFile(const fs::path& path, std::string_view conformsToType) {
  auto type = typeOfFile(path);
  return type && conformsTo(*type, conformsToType);
}

}  // namespace lv::filetypes
