// Installing what a volume holds: application bundles copied into "/Applications/" and
// packages handed to the system installer. Paths travel as separate arguments or
// file-system calls; no shell ever reads them, and links inside a bundle are copied as
// links, never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/log/Log.h"
#include "core/install/ComServiceInstaller.h"
#include "core/net/FreeSpace.h"
#include "platform/FileTypes.h"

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

// Mode 775 on `top` and everything below it; links are left alone (their mode means nothing
// and changing it would reach their target).
bool setModeWithoutFollowing(const fs::path& top, std::string& error) {
  struct stat st{};
  if (::lstat(top.c_str(), &st) != 0) {
    error = "cannot read " + top.string();
    return false;
  }
  if (S_ISLNK(st.st_mode)) return true;
  if (::chmod(top.c_str(), 0775) != 0) {
    error = "cannot change the mode of " + top.string();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return true;
  std::error_code ec;
  bool ok = true;
  for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
    ok = setModeWithoutFollowing(it->path(), error) && ok;
  if (ec) error = ec.message();
  return ok && !ec;
}

bool copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  bool ok = out >= 0;
  // In the kernel where it can; byte by byte through a buffer where it cannot.
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (ok) {
    ssize_t n = kernelCopy ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) : -1;
    if (n < 0 && kernelCopy && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernelCopy = false;
      continue;
    }
    if (!kernelCopy) {
      buffer.resize(1 << 20);
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) {
          ok = false;
          break;
        }
        if (w > 0) done += w;
      }
    }
    if (n == 0) break;
    if (n < 0 && errno != EINTR) ok = false;
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

// Copies `from` to `to` recursively: folders, regular files, and links as links.
bool copyTree(const fs::path& from, const fs::path& to, std::string& error) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) {
    error = "cannot read " + from.string();
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::create_symlink(fs::read_symlink(from, ec), to, ec);
    if (ec) error = ec.message();
    return !ec;
  }
  if (S_ISREG(st.st_mode)) {
    if (!copyFile(from, to, st.st_mode)) error = "cannot copy " + from.string();
    return error.empty();
  }
  if (!S_ISDIR(st.st_mode)) return true;  // devices and pipes have no place in a bundle
  if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + to.string();
    return false;
  }
  std::error_code ec;
  bool ok = true;
  for (fs::directory_iterator it(from, ec), end; ok && !ec && it != end; it.increment(ec))
    ok = copyTree(it->path(), to / it->path().filename(), error);
  if (ec) error = ec.message();
  return ok && !ec;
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

bool ComServiceInstaller::installAppFile(const fs::path& bundle) {
  const fs::path destination = paths().resolve("/Applications") / bundle.filename();
  // A copy that cannot fit fails before anything is removed or written.
  if (!installFits(destination.parent_path(), treeBytes(bundle))) {
    if (logsErrors()) LV_LOG_ERROR("Failed to install app from path: {}. {}", bundle.string(), kInstallDiskFullText);
    return false;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination, ec))) {
    fs::remove_all(destination, ec);
    if (logsInfo()) LV_LOG_INFO("Remove result: {}, exit code: {}", ec ? ec.message() : "", ec ? 1 : 0);
  }
  ec.clear();
  fs::create_directories(destination.parent_path(), ec);
  std::string copyError = ec ? ec.message() : "";
  const int copyStatus = copyError.empty() && copyTree(bundle, destination, copyError) ? 0 : 1;
  if (logsInfo()) LV_LOG_INFO("Copy Result: {}, exit code: {}", copyError, copyStatus);
  if (copyStatus == 0) {
    std::string error;
    const bool modeSet = setModeWithoutFollowing(destination, error);
    if (logsInfo()) LV_LOG_INFO("Chmod result: {}, exit code: {}", error, modeSet ? 0 : 1);
  }
  return copyStatus == 0;
}

}  // namespace lv
