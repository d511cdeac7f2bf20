/*
 * Hands a URL to an agent that is already running, over a Unix stream socket.
 * agentUrlSocketCandidates lists the socket paths whose folders pass privateFolderOf, in this
 * order: the per-user-name folder in tmp, the lumivane folder in the user's runtime folder, then
 * the per-uid folder in tmp. handOffUrl connects to one of those paths, sends the whole URL, and
 * closes its writing side so the agent sees end of file. It then waits for the two-byte reply
 * "ok".
 */
#include "platform/UrlHandOff.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/RootPath.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Gives back a connected descriptor, or -1. The path must fit sun_path together with its
// terminating NUL: on Linux, where sun_path holds 108 bytes, a 107-byte path fits and a 108-byte
// path is refused.
int connectTo(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may write fewer bytes than asked, so this loops until everything is out. EINTR retries the
// send; a zero or failed send gives false. MSG_NOSIGNAL keeps a peer that has gone away from
// raising SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps the user name a single path component, so it cannot climb out of tmp or name tmp itself.
bool usableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The same folder the agent would accept as its own: never repaired, never created.
bool privateFolderOf(const fs::path& folder, uid_t uid) {
  // lstat does not follow a symlink, so a link to a directory is refused. Masking with 07777 also
  // means any setuid, setgid or sticky bit fails the test.
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string agentUidFolderName(uid_t uid) { return "lumivane-uid" + std::to_string(uid); }

std::vector<fs::path> agentUrlSocketCandidates(const fs::path& root, const std::optional<std::string>& userName,
                                               uid_t uid) {
  const fs::path tmp = normalisedRoot(root) / "tmp";
  std::vector<fs::path> candidates;
  if (userName && usableName(*userName)) {
    const fs::path own = tmp / ("lumivane-" + *userName);
    if (privateFolderOf(own, uid)) candidates.push_back(own / kAgentSocketName);
  }
  // Where the agent goes when that folder is taken: its folder in the user's runtime folder.
  const fs::path runtime = normalisedRoot(root) / "run" / "user" / std::to_string(uid);
  // Both the runtime folder and its lumivane subfolder must be private to the uid.
  if (privateFolderOf(runtime, uid) && privateFolderOf(runtime / "lumivane", uid))
    candidates.push_back(runtime / "lumivane" / kAgentSocketName);
  const fs::path byUid = tmp / agentUidFolderName(uid);
  if (privateFolderOf(byUid, uid)) candidates.push_back(byUid / kAgentSocketName);
  return candidates;
}

bool handOffUrl(const fs::path& socketPath, const std::string& url) {
  const int fd = connectTo(socketPath);
  if (fd < 0) return false;
  // Shutting down the writing side gives the peer end of file, which is how readHandedOffUrl knows
  // the URL is complete. An empty URL sends only that end of file.
  bool ok = sendAll(fd, url.data(), url.size()) && ::shutdown(fd, SHUT_WR) == 0;
  char reply[2];
  std::size_t got = 0;
  // Reads until two bytes have arrived or the peer closes or fails. A lone "o" followed by end of
  // file leaves got at 1, and the hand-off fails.
  while (ok && got < 2) {
    const ssize_t n = ::recv(fd, reply + got, 2 - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok && got == 2 && reply[0] == 'o' && reply[1] == 'k';
}

}  // namespace lv
