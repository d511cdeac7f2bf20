/*
 * Moves a file the sender owns from its Downloads folder into the machine's application support
 * folder. The sender's account name is found first, then both the source folder and the file are
 * opened without following links. Ownership is checked on those open descriptors, so later renames
 * cannot swap what was checked. A fresh root-owned file is created at the destination, filled and
 * synced. The source name is removed only if it still names the copied file.
 */
#include "helper/DownloadMover.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/helper/HelperProtocol.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;
using helper_protocol::FileDescriptor;

// Resolved through Paths, so a test root uses its own copy of this folder.
constexpr const char* kDestinationFolder = "/Library/Application Support";

std::optional<std::string> accountName(const Paths& paths, uid_t uid) {
  // Test roots run every program as one account; the console user names the person.
  if (!paths.isRealMachine())
    if (auto user = paths.consoleUser()) return user;
  // An entry too large for this buffer makes getpwuid_r fail, and the sender then has no account
  // name.
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

// For example, "a/b", "." and ".." are refused, so a name can never leave its folder.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string errorText() { return std::strerror(errno); }

bool copyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 counts as failure, so a stalled target cannot loop forever.
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

std::optional<std::string> DownloadMover::move(const Paths& paths, uid_t sender, const std::string& source) {
  const auto account = accountName(paths, sender);
  // A name containing '/' would escape /Users, so it is refused.
  if (!account || !plainName(*account)) return "the sender has no account name";
  const fs::path folder = paths.resolve("/Users/" + *account + "/Downloads");
  const fs::path given(source);
  const std::string name = given.filename().string();
  // The parent is compared as text: "/Users/x/Downloads/./f" has parent "/Users/x/Downloads/." and
  // is refused.
  if (!plainName(name) || given.parent_path() != folder)
    return "the source is not a file directly in the sender's Downloads folder " + folder.string();

  FileDescriptor downloads(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!downloads.valid() || ::fstat(downloads.get(), &st) != 0) return "the Downloads folder cannot be opened: " + errorText();
  // The owner is read from the opened descriptor, so it is the very folder that will be used.
  if (st.st_uid != sender) return "the Downloads folder does not belong to the sender";
  // O_NONBLOCK keeps a FIFO from blocking the open; the regular-file check then refuses it.
  FileDescriptor file(::openat(downloads.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat original{};
  if (!file.valid() || ::fstat(file.get(), &original) != 0) return "the source cannot be opened: " + errorText();
  if (!S_ISREG(original.st_mode)) return "the source is not a regular file";
  if (original.st_uid != sender) return "the source does not belong to the sender";

  const fs::path destinationFolder = paths.resolve(kDestinationFolder);
  FileDescriptor target(::open(destinationFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target.valid()) return "the folder " + destinationFolder.string() + " cannot be opened: " + errorText();
  // Whatever stands there goes first, so a link is replaced, never written through.
  if (::unlinkat(target.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return "the destination cannot be replaced: " + errorText();
  // If something appears after the unlink, O_EXCL makes creation fail instead of writing into it.
  FileDescriptor copy(::openat(target.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!copy.valid()) return "the destination cannot be created: " + errorText();
  // A partial copy is removed so no truncated file is left for installation.
  if (!copyAll(file.get(), copy.get()) || ::fsync(copy.get()) != 0) {
    const std::string why = errorText();
    ::unlinkat(target.get(), name.c_str(), 0);
    return "the file cannot be copied: " + why;
  }
  // The name still names the file that was copied: remove it from the user's folder.
  struct stat now{};
  // A name the user has since replaced stays; a failed removal still counts as a completed move.
  if (::fstatat(downloads.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == original.st_dev &&
      now.st_ino == original.st_ino)
    ::unlinkat(downloads.get(), name.c_str(), 0);
  return std::nullopt;
}

}  // namespace lv::helper
