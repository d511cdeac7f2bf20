// Installing what a volume holds: application bundles copied into "/Applications/" and
// packages handed to the system installer. Paths travel as separate arguments or
// file-system calls; no shell ever reads them, and links inside a bundle are copied as
// links, never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <system_error>
#include <vector>

#include "core/log/Log.h"
#include "core/install/ComServiceInstaller.h"
#include "core/net/FreeSpace.h"
#include "platform/FileTypes.h"
#include "platform/FileCopy.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Every sub-path of `folder`, depth first, each folder's entries by name; links are listed
// but not entered. False when a folder cannot be read.
bool listRecursively(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& out) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder / relative, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) return false;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const fs::path sub = relative / entry.path().filename();
    out.push_back(sub);
    std::error_code statError;
    if (entry.is_directory(statError) && !entry.is_symlink(statError) && !listRecursively(folder, sub, out))
      return false;
  }
  return true;
}

std::string trimmedLineBreaks(const std::string& text) {
  const auto first = text.find_first_not_of("\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

constexpr char kInstallingPrefix[] = ".lv-installing-";
constexpr char kReplacedPrefix[] = ".lv-replaced-";

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string randomHex() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

// "/Applications", made when missing (unless `create` is false), opened without following
// a link: a link planted there is refused, not written through.
Descriptor openApplicationsFolder(const Paths& paths, bool create = true) {
  const fs::path folder = paths.resolve("/Applications");
  if (create) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0775);
  }
  return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Descriptor openFolderAt(int parent, const std::string& name) {
  return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a folder, without "." and "..".
bool entriesAt(int folder, std::vector<std::string>& names) {
  const int copy = ::dup(folder);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

bool copyFileTo(const fs::path& from, int out) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const bool ok = copyFileData(in, out);
  ::close(in);
  return ok;
}

// Copies `from` to `name` in the folder `parent` recursively: folders, regular files, and
// links as links. Every name is created anew (nothing existing is opened or followed).
bool copyTreeAt(const fs::path& from, int parent, const std::string& name, std::string& error) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) {
    error = "cannot read " + from.string();
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto target = fs::read_symlink(from, ec);
    if (ec || ::symlinkat(target.c_str(), parent, name.c_str()) != 0) {
      error = "cannot copy the link " + from.string();
      return false;
    }
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    Descriptor out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    bool ok = out.valid() && copyFileTo(from, out.get());
    if (!ok) error = "cannot copy " + from.string();
    return ok;
  }
  if (!S_ISDIR(st.st_mode)) return true;  // devices and pipes have no place in a bundle
  if (::mkdirat(parent, name.c_str(), 0700) != 0) {
    error = "cannot make " + name;
    return false;
  }
  const Descriptor folder = openFolderAt(parent, name);
  if (!folder.valid()) {
    error = "cannot open " + name;
    return false;
  }
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) {
    error = ec.message();
    return false;
  }
  for (const auto& child : children)
    if (!copyTreeAt(child, folder.get(), child.filename().string(), error)) return false;
  return true;
}

// Mode 775 on `name` in `parent` and everything below it; links are left alone (their mode
// means nothing and changing it would reach their target).
bool setModeAt(int parent, const std::string& name, std::string& error) {
  struct stat st{};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = "cannot read " + name;
    return false;
  }
  if (S_ISLNK(st.st_mode)) return true;
  // Inside a folder only root can write to, nothing can swap the name for a link meanwhile.
  if (::fchmodat(parent, name.c_str(), 0775, 0) != 0) {
    error = "cannot change the mode of " + name;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return true;
  const Descriptor folder = openFolderAt(parent, name);
  std::vector<std::string> names;
  if (!folder.valid() || !entriesAt(folder.get(), names)) {
    error = "cannot list " + name;
    return false;
  }
  bool ok = true;
  for (const auto& child : names) ok = setModeAt(folder.get(), child, error) && ok;
  return ok;
}

// Removes `name` in `parent` and everything below it, never following a link.
bool removeTreeAt(int parent, const std::string& name) {
  struct stat st{};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0;
  bool ok = true;
  {
    const Descriptor folder = openFolderAt(parent, name);
    std::vector<std::string> names;
    if (!folder.valid() || !entriesAt(folder.get(), names)) return false;
    for (const auto& child : names) ok = removeTreeAt(folder.get(), child) && ok;
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool ComServiceInstaller::installApplicationsFromLocation(const fs::path& folder) {
  if (logsInfo()) LV_LOG_INFO("Getting mount location's content...");
  std::vector<fs::path> entries;
  if (!listRecursively(folder, {}, entries)) {
    if (logsErrors()) LV_LOG_ERROR("Failed to access mount location.");
    return false;
  }
  bool result = false;
  for (const auto& entry : entries) {
    const fs::path file = folder / entry;
    if (typeOfFile(file, filetypes::kApplicationBundle)) {
      if (logsInfo())
        LV_LOG_INFO("Found application bundle at mount location. Path is: {}. Installing the app...", file.string());
      result = installAppFile(file);
      if (!result && logsErrors()) LV_LOG_ERROR("Failed to install app from path: {}", file.string());
    }
    if (typeOfFile(file, filetypes::kInstallerPackage)) {
      if (logsInfo())
        LV_LOG_INFO("Found pkg file at mount location. Path is: {}. Installing the pkg...", file.string());
      result = installPkgFile(file);
      if (!result && logsErrors()) LV_LOG_ERROR("Failed to install pkg file from path: {}", file.string());
    }
  }
  return result;
}

bool ComServiceInstaller::installPkgFile(const fs::path& package) {
  const std::vector<std::string> arguments = {"-pkg", package.string(), "-allowUntrusted", "-target", "/"};
  std::string commandLine = installer();
  for (const auto& argument : arguments) commandLine += " " + argument;
  if (logsInfo()) LV_LOG_INFO("Command line to be executed: {}", commandLine);
  const auto task = runTask(installer(), arguments);
  if (logsInfo()) LV_LOG_INFO("Read from task handle: {}", trimmedLineBreaks(task.output));
  return task.status == 0;
}

// The bytes of the regular files in a tree (links are not followed).
static std::uintmax_t treeBytes(const fs::path& top) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) total += it->file_size(sizeError);
  }
  return total;
}

// An installation copies the bundle under a temporary name inside "/Applications" and
// renames it into place; the bundle it replaces is renamed aside first and removed after.
// A helper killed on the way leaves the old bundle or none, never half of one, plus a
// temporary that the next start removes (or renames back, for a bundle set aside).
// Everything goes through a descriptor of "/Applications" opened without following a
// link, so nothing planted at a name between two steps is written through.
bool ComServiceInstaller::installAppFile(const fs::path& bundle) {
  const std::string name = bundle.filename().string();
  // A copy that cannot fit fails before anything is removed or written.
  if (!installFits(paths().resolve("/Applications"), treeBytes(bundle))) {
    if (logsErrors()) LV_LOG_ERROR("Failed to install app from path: {}. {}", bundle.string(), kInstallDiskFullText);
    return false;
  }
  const Descriptor applications = openApplicationsFolder(paths());
  if (!applications.valid() || name.empty() || name == "." || name == "..") {
    if (logsInfo()) LV_LOG_INFO("Copy Result: {}, exit code: {}", "cannot open the applications folder", 1);
    return false;
  }
  const std::string temporary = std::string(kInstallingPrefix) + randomHex();
  std::string copyError;
  const bool copied = copyTreeAt(bundle, applications.get(), temporary, copyError);
  if (logsInfo()) LV_LOG_INFO("Copy Result: {}, exit code: {}", copyError, copied ? 0 : 1);
  std::string modeError;
  const bool modeSet = setModeAt(applications.get(), temporary, modeError);
  if (logsInfo()) LV_LOG_INFO("Chmod result: {}, exit code: {}", modeError, modeSet ? 0 : 1);
  if (!copied) {
    removeTreeAt(applications.get(), temporary);
    return false;
  }
  struct stat st{};
  const bool replacing = ::fstatat(applications.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string aside = std::string(kReplacedPrefix) + randomHex() + "-" + name;
  if (replacing && ::renameat(applications.get(), name.c_str(), applications.get(), aside.c_str()) != 0) {
    if (logsInfo()) LV_LOG_INFO("Remove result: {}, exit code: {}", std::strerror(errno), 1);
    removeTreeAt(applications.get(), temporary);
    return false;
  }
  if (::renameat(applications.get(), temporary.c_str(), applications.get(), name.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    if (replacing) ::renameat(applications.get(), aside.c_str(), applications.get(), name.c_str());
    removeTreeAt(applications.get(), temporary);
    if (logsErrors()) LV_LOG_ERROR("Cannot put {} in place: {}", name, error);
    return false;
  }
  if (replacing) {
    const bool removed = removeTreeAt(applications.get(), aside);
    if (logsInfo()) LV_LOG_INFO("Remove result: {}, exit code: {}", removed ? "" : "cannot remove the old bundle",
                                removed ? 0 : 1);
  }
  return true;
}

void ComServiceInstaller::finishInterruptedInstallations(const Paths& paths) {
  const Descriptor applications = openApplicationsFolder(paths, false);
  if (!applications.valid()) return;
  std::vector<std::string> names;
  if (!entriesAt(applications.get(), names)) return;
  for (const auto& entry : names) {
    if (entry.rfind(kInstallingPrefix, 0) == 0) {
      LV_LOG_INFO("Removing an installation an earlier run did not finish: {}", entry);
      removeTreeAt(applications.get(), entry);
    } else if (entry.rfind(kReplacedPrefix, 0) == 0) {
      // ".lv-replaced-<hex>-<name>": back in place when nothing took its name, gone otherwise.
      const auto dash = entry.find('-', std::string_view(kReplacedPrefix).size());
      const std::string original = dash == std::string::npos ? std::string() : entry.substr(dash + 1);
      struct stat st{};
      if (!original.empty() && ::fstatat(applications.get(), original.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          ::renameat(applications.get(), entry.c_str(), applications.get(), original.c_str()) == 0) {
        LV_LOG_INFO("Put back the bundle an interrupted installation had set aside: {}", original);
      } else {
        removeTreeAt(applications.get(), entry);
      }
    }
  }
}

bool ComServiceInstaller::isInstallationTemporary(const std::string& name) {
  return name.rfind(kInstallingPrefix, 0) == 0 || name.rfind(kReplacedPrefix, 0) == 0;
}

}  // namespace lv
