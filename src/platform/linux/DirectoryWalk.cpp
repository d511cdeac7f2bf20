#include "platform/DirectoryWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <vector>

namespace lv {
namespace {

struct RawEntry {
  std::string name;
  bool isDirectory;
};

// Reads one folder completely and closes it before anything below is opened, so a deep
// tree never holds more than one descriptor.
bool readFolder(const std::filesystem::path& folder, std::vector<RawEntry>& out, int& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  const int fd = ::dirfd(dir);
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool isDirectory = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      isDirectory = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), isDirectory});
    errno = 0;
  }
  error = errno;
  ::closedir(dir);
  return error == 0;
}

bool walk(const std::filesystem::path& folder,
          const std::function<WalkStep(const DirectoryEntry&)>& visit,
          const std::function<void(const std::filesystem::path&, int)>& onError) {
  std::vector<RawEntry> entries;
  int error = 0;
  // A folder that fails half way still gives the entries read so far.
  if (!readFolder(folder, entries, error) && onError) onError(folder, error);
  for (auto& raw : entries) {
    DirectoryEntry entry{folder / raw.name, std::move(raw.name), raw.isDirectory};
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop) return false;
    if (step == WalkStep::Descend && entry.isDirectory && !isPackageDirectoryName(entry.name))
      if (!walk(entry.path, visit, onError)) return false;
  }
  return true;
}

}  // namespace

bool walkDirectory(const std::filesystem::path& top,
                   const std::function<WalkStep(const DirectoryEntry&)>& visit,
                   const std::function<void(const std::filesystem::path&, int error)>& onError) {
  return walk(top, visit, onError);
}

bool isPackageDirectoryName(std::string_view name) {
  // The package extensions a Mac knows without asking an installed application.
  static constexpr std::array<std::string_view, 18> kPackageExtensions = {
      "app",   "appex", "bundle",     "component", "framework",   "kext",
      "mdimporter", "mpkg", "pkg",    "plugin",    "prefpane",    "qlgenerator",
      "rtfd",  "saver", "wdgt",       "xpc",       "xcodeproj",   "playground"};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kPackageExtensions.begin(), kPackageExtensions.end(), ext) !=
         kPackageExtensions.end();
}

}  // namespace lv
