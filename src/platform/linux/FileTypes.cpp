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


namespace lv::filetypes {
namespace {

namespace fs = std::filesystem;

constexpr char kUdif[] = "com.apple.disk-image-udif";
constexpr char kIso[] = "public.iso-image";
constexpr char kFolder[] = "public.folder";
constexpr char kData[] = "public.data";

// Direct parents of each type the installers can meet.
const std::map<std::string_view, std::vector<std::string_view>>& parents() {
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

// A folder is an application when its name ends in ".app" and it holds the bundle's
// Contents/Info.plist: the name gives the type, the structure has to agree with it.
const char* folderType(const fs::path& path) {
  if (lowered(path.extension().string()) != ".app") return kFolder;
  return regularFile(path / "Contents" / "Info.plist") ? kApplicationBundle : kFolder;
}

std::string readAt(int fd, off_t offset, std::size_t size) {
  std::string out(size, '\0');
  const ssize_t n = ::pread(fd, out.data(), size, offset);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// What a file's first bytes (or an image's trailer) say it is.
enum class Signature { None, Pdf, Xar, Zip, ImageZip, PackageZip, Udif };

Signature signatureOf(int fd, off_t size) {
  const std::string head = readAt(fd, 0, 1024);
  if (head.rfind("xar!", 0) == 0) return Signature::Xar;
  if (head.size() >= 30 && head.compare(0, 4, "PK\x03\x04") == 0) {
    // Our stand-in images and packages are zips told apart by their first member.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    const std::size_t nameLength = byte(26) | byte(27) << 8;
    const std::string name = head.substr(30, nameLength);
    if (name == "LVImage.plist") return Signature::ImageZip;
    if (name == "PackageInfo") return Signature::PackageZip;
    return Signature::Zip;
  }
  if (head.rfind("PK\x05\x06", 0) == 0) return Signature::Zip;  // an empty zip
  // A PDF reader looks for the header within the first kilobyte.
  if (head.find("%PDF-") != std::string::npos) return Signature::Pdf;
  if (size >= 512 && readAt(fd, size - 512, 4) == "koly") return Signature::Udif;
  return Signature::None;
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

// Whether the content fits the type the name gives. Formats with a mandatory signature
// must carry it; raw images have none, so only another format's signature contradicts them.
bool contentAgrees(std::string_view type, Signature signature) {
  if (type == kUdif) return signature == Signature::Udif || signature == Signature::ImageZip;
  if (type == kIso)
    return signature == Signature::None || signature == Signature::Udif || signature == Signature::ImageZip;
  if (type == kInstallerPackage) return signature == Signature::Xar || signature == Signature::PackageZip;
  if (type == kElectronicPublication || type == kZipArchive) return signature == Signature::Zip;
  if (type == kPdf) return signature == Signature::Pdf;
  return true;
}

}  // namespace

std::optional<std::string> typeOfFile(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return folderType(path);
  if (!S_ISREG(st.st_mode)) return std::string("public.item");
  const std::string byName = typeByExtension(path);
  if (byName == kData) return byName;
  // A file whose content contradicts its name is plain data: nothing installs or opens it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::string(kData);
  const bool agrees = contentAgrees(byName, signatureOf(fd, st.st_size));
  ::close(fd);
  return agrees ? byName : std::string(kData);
}

bool conformsTo(std::string_view type, std::string_view parent) {
  if (type == parent) return true;
  auto it = parents().find(type);
  if (it == parents().end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](std::string_view p) { return conformsTo(p, parent); });
}

bool typeOfFile(const fs::path& path, std::string_view conformsToType) {
  auto type = typeOfFile(path);
  return type && conformsTo(*type, conformsToType);
}

}  // namespace lv::filetypes
