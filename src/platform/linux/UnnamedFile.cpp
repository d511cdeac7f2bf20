// Linux: O_TMPFILE makes the file without a name; linkat through /proc gives it one.
#include "platform/UnnamedFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace lv {
namespace {

std::string randomSuffix(std::size_t length) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
  return text;
}

}  // namespace

// Tries an unnamed O_TMPFILE first. If that fails with one of the listed errors, it falls back to
// a named file created with O_EXCL and O_NOFOLLOW, so an existing file or link is never opened. Up
// to 100 random names are tried on collisions.
std::optional<UnnamedFile> UnnamedFile::create(int folder, const std::string& temporaryPrefix, mode_t mode) {
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::fchmod(fd, mode);  // the umask took its share at creation
    return UnnamedFile(folder, fd, temporaryPrefix, {});
  }
  // Only these errors send creation to the fallback. Any other failure ends creation.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return std::nullopt;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporaryPrefix + randomSuffix(6);
    const int named = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named >= 0) {
      ::fchmod(named, mode);
      return UnnamedFile(folder, named, temporaryPrefix, std::move(name));
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The moved-from object loses its fd and its name, so its destructor neither closes nor unlinks
// what this object now owns.
UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : folder_(other.folder_),
      fd_(std::exchange(other.fd_, -1)),
      prefix_(std::move(other.prefix_)),
      temporaryName_(std::move(other.temporaryName_)) {
  other.temporaryName_.clear();
}

// A temporary name that is still held means linkAs never completed, so that name is removed from
// the folder.
UnnamedFile::~UnnamedFile() {
  if (!temporaryName_.empty()) ::unlinkat(folder_, temporaryName_.c_str(), 0);
  if (fd_ >= 0) ::close(fd_);
}

// An unnamed file first gets a random temporary name through its /proc fd, and then both kinds are
// renamed over name. After a failed rename the temporary name is kept, so a later call retries
// only the rename. Success clears the name, so the destructor leaves the file in place.
bool UnnamedFile::linkAs(const std::string& name) {
  if (fd_ < 0) return false;
  if (temporaryName_.empty()) {
    // A name of its own first (linkat never replaces), then renamed over the old file: the
    // name exists only between these two calls.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && temporaryName_.empty(); ++attempt) {
      std::string candidate = prefix_ + randomSuffix(6);
      if (::linkat(AT_FDCWD, proc.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporaryName_ = std::move(candidate);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (temporaryName_.empty()) return false;
  }
  // renameat replaces an existing file called name in one step.
  if (::renameat(folder_, temporaryName_.c_str(), folder_, name.c_str()) != 0) return false;
  temporaryName_.clear();
  return true;
}

}  // namespace lv
