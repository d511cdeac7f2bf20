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

// The entries of the folders on the way down, one folder after the other in shared
// buffers: names packed in one text, the rest in one list. Each folder is read completely
// before any of its entries is visited, and its part of the buffers is dropped when the
// walk leaves it.
struct Listings {
  struct Entry {
    std::size_t offset;
    std::size_t size;
    bool isDirectory;
  };
  std::string names;
  std::vector<Entry> entries;
  bool busy = false;  // a walk of this thread is using them

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.offset, e.size); }
};

// Reads one folder completely and closes it before anything below is opened, so a deep
// tree never holds more than one descriptor.
bool readFolder(const std::filesystem::path& folder, Listings& out, int& error) {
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
    out.entries.push_back({out.names.size(), name.size(), isDirectory});
    out.names.append(name);
    errno = 0;
  }
  error = errno;
  ::closedir(dir);
  return error == 0;
}

bool walk(const std::filesystem::path& folder, Listings& listings,
          const std::function<WalkStep(const DirectoryEntry&)>& visit,
          const std::function<void(const std::filesystem::path&, int)>& onError) {
  const std::size_t firstEntry = listings.entries.size();
  const std::size_t firstName = listings.names.size();
  int error = 0;
  // A folder that fails half way still gives the entries read so far.
  if (!readFolder(folder, listings, error) && onError) onError(folder, error);
  const std::size_t end = listings.entries.size();
  bool goOn = true;
  for (std::size_t i = firstEntry; i < end && goOn; ++i) {
    // The folders below add to the buffers: the entry is read afresh each time.
    const Listings::Entry raw = listings.entries[i];
    const DirectoryEntry entry{folder, listings.name(raw), raw.isDirectory};
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop)
      goOn = false;
    else if (step == WalkStep::Descend && entry.isDirectory && !isPackageDirectoryName(entry.name))
      goOn = walk(entry.path(), listings, visit, onError);
  }
  listings.entries.resize(firstEntry);
  listings.names.resize(firstName);
  return goOn;
}

// The buffers stay with the thread between walks, so that walking a large tree again does
// not hand their memory back to the system and fault it in anew; beyond this they go.
constexpr std::size_t kKeptListingBytes = 4 << 20;

}  // namespace

bool walkDirectory(const std::filesystem::path& top,
                   const std::function<WalkStep(const DirectoryEntry&)>& visit,
                   const std::function<void(const std::filesystem::path&, int error)>& onError) {
  thread_local Listings kept;
  if (kept.busy) {  // a walk started from a visit
    Listings own;
    return walk(top, own, visit, onError);
  }
  struct Release {
    Listings& listings;
    ~Release() {
      listings.busy = false;
      listings.entries.clear();
      listings.names.clear();
      if (listings.names.capacity() + listings.entries.capacity() * sizeof(Listings::Entry) > kKeptListingBytes) {
        listings.names = std::string();
        listings.entries = std::vector<Listings::Entry>();
      }
    }
  } release{kept};
  kept.busy = true;
  return walk(top, kept, visit, onError);
}

bool isPackageDirectoryName(std::string_view name) {
  // The package extensions a Mac knows without asking an installed application.
  static constexpr std::array<std::string_view, 18> kPackageExtensions = {
      "app",   "appex", "bundle",     "component", "framework",   "kext",
      "mdimporter", "mpkg", "pkg",    "plugin",    "prefpane",    "qlgenerator",
      "rtfd",  "saver", "wdgt",       "xpc",       "xcodeproj",   "playground"};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  const std::string_view ext = name.substr(dot + 1);
  const auto sameIgnoringCase = [ext](std::string_view known) {
    return known.size() == ext.size() &&
           std::equal(known.begin(), known.end(), ext.begin(), [](char k, char c) {
             return k == static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           });
  };
  return std::any_of(kPackageExtensions.begin(), kPackageExtensions.end(), sameIgnoringCase);
}

}  // namespace lv
