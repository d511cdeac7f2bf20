/*
 * Writes a file's new contents in full beside it and gives them the file's name only after they
 * are written and synced, so readers see either the old file or the new one. Every step works
 * relative to one descriptor of the parent folder, which is synced once the name is taken.
 * removeStaleTemporaries clears the temporaries that a killed write leaves behind.
 */
#include "platform/AtomicFile.h"

#include "platform/UnnamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace lv {
namespace {

namespace fs = std::filesystem;

// Loops because write may accept fewer bytes than asked. An interruption by a signal retries, and
// any other error returns false with errno set.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + "."; }

}  // namespace

bool replaceFileAtomically(const fs::path& path, std::string_view bytes, mode_t newMode) {
  if (!path.has_filename()) return false;
  const fs::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  bool ok = false;
  {
    // The new contents have no name until they are complete: a kill leaves nothing.
    auto file = UnnamedFile::create(dirFd, temporaryPrefix(path), newMode);
    if (file) {
      struct stat old {};
      // An existing regular file hands its permission bits, and for root its owner, to the new
      // file. A symbolic link or a missing file leaves newMode as given.
      if (::fstatat(dirFd, path.filename().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(file->fd(), old.st_mode & 07777);
        if (::geteuid() == 0) (void)::fchown(file->fd(), old.st_uid, old.st_gid);
      }
      ok = writeAll(file->fd(), bytes) && ::fsync(file->fd()) == 0 && file->linkAs(path.filename().string());
    }
  }
  // Make the rename itself durable.
  if (ok) ::fsync(dirFd);
  ::close(dirFd);
  return ok;
}

void removeStaleTemporaries(const fs::path& path) {
  const std::string prefix = temporaryPrefix(path);
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name matches only if it is exactly the prefix plus six characters, so a name like the
    // prefix followed by "bak" is left alone.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
    std::error_code statError;
    if (it->is_regular_file(statError) || it->is_symlink(statError)) fs::remove(it->path(), statError);
  }
}

}  // namespace lv
