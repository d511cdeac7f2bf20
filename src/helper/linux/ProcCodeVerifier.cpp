#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

#include "core/Log.h"
#include "helper/CodeSigning.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older C libraries do not name it yet
#endif

namespace lv::helper {
namespace {

using helper_protocol::FileDescriptor;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool processAlive(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// Reads a whole /proc file relative to the process folder; errno on failure.
std::variant<std::string, int> readAt(int dirfd, const char* name) {
  FileDescriptor fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// The pid a pidfd refers to, from its fdinfo; -1 once the process has been reaped.
pid_t pidOf(int pidfd) {
  std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Pid:", 0) == 0) {
      try {
        return static_cast<pid_t>(std::stol(line.substr(4)));
      } catch (...) {
        return -1;
      }
    }
  }
  return -1;
}

// Owned by root and not writable by group or others: nobody but root can have changed it.
bool sealed(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Every folder above the file is root's and closed to others (or sticky, like /tmp),
// so nobody else can put another file at this path.
bool trustedFolders(const std::filesystem::path& file) {
  for (auto dir = file.parent_path();; dir = dir.parent_path()) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    if (dir == dir.root_path() || dir.empty()) return true;
  }
}

bool startsWithAny(const std::string& entry, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string prefix = std::string(name) + "=";
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<PeerIdentity> PeerIdentity::fromSocket(int socketFd) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
    return PeerIdentity(FileDescriptor(pidfd));
  if (errno != ENOPROTOOPT) return std::nullopt;
  // Older kernels: the pid from the credentials, pinned with pidfd_open. The pid could
  // have been reused in between only if the peer exited; then its end of the socket is
  // closed, so the credentials are read again and the socket must still have a peer.
  ucred cred{};
  length = sizeof cred;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0)
    return std::nullopt;
  FileDescriptor fd(pidfdOpen(cred.pid));
  if (!fd.valid()) return std::nullopt;
  char probe;
  ssize_t peeked = ::recv(socketFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0) return std::nullopt;
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
  ucred again{};
  length = sizeof again;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &again, &length) != 0 ||
      again.pid != cred.pid)
    return std::nullopt;
  return PeerIdentity(std::move(fd));
}

ProcCodeVerifier::ProcCodeVerifier(std::vector<std::filesystem::path> allowedClients)
    : allowed_(std::move(allowedClients)) {}

std::optional<PeerCode> ProcCodeVerifier::codeForPeer(const PeerIdentity& peer) {
  PeerCode code;
  code.pid = pidOf(peer.pidfd());
  if (code.pid <= 0) return std::nullopt;
  std::string dir = "/proc/" + std::to_string(code.pid);
  code.processDirectory.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!code.processDirectory.valid()) return std::nullopt;
  // The folder was opened while the pinned process still lived, so it is that process's
  // folder and not one of a later process with the same pid.
  if (!processAlive(peer.pidfd())) return std::nullopt;
  code.executable.reset(::openat(code.processDirectory.get(), "exe", O_PATH | O_CLOEXEC));
  if (!code.executable.valid()) return std::nullopt;
  return code;
}

bool ProcCodeVerifier::satisfiesRequirement(const PeerCode& code) {
  struct stat running{};
  if (::fstat(code.executable.get(), &running) != 0) return false;
  for (const auto& allowed : allowed_) {
    struct stat st{};
    if (::stat(allowed.c_str(), &st) != 0) continue;
    if (st.st_dev == running.st_dev && st.st_ino == running.st_ino && trustedFolders(allowed))
      return true;
  }
  return false;
}

SigningResult ProcCodeVerifier::signingInformation(const PeerCode& code) {
  SigningInformation info;
  int dir = code.processDirectory.get();

  struct stat exe{};
  if (::fstat(code.executable.get(), &exe) != 0) return errno;
  info.flags = sealed(exe) ? kRuntimeFlag : kAdhocFlag;
  char link[4096];
  ssize_t linkLength = ::readlinkat(dir, "exe", link, sizeof link - 1);
  if (linkLength > 0) info.executablePath.assign(link, static_cast<std::size_t>(linkLength));

  auto status = readAt(dir, "status");
  if (auto* err = std::get_if<int>(&status)) return *err;
  bool traced = false;
  {
    std::istringstream lines(std::get<std::string>(status));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("TracerPid:", 0) == 0) {
        traced = line.find_first_of("123456789", 10) != std::string::npos;
        break;
      }
    }
  }

  auto maps = readAt(dir, "maps");
  if (auto* err = std::get_if<int>(&maps)) return *err;
  bool foreignCode = false;
  {
    std::istringstream lines(std::get<std::string>(maps));
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line) && !foreignCode) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      if (perms.size() < 3 || perms[2] != 'x' || inode == "0" || inode.empty()) continue;
      if (!seen.insert(device + " " + inode).second) continue;
      std::string entry = "map_files/" + range;
      FileDescriptor mapped(::openat(dir, entry.c_str(), O_PATH | O_CLOEXEC));
      if (!mapped.valid()) {
        if (errno == ENOENT) continue;  // unmapped since maps was read
        return errno;
      }
      struct stat st{};
      if (::fstat(mapped.get(), &st) != 0) return errno;
      if (!sealed(st)) foreignCode = true;
    }
  }

  auto environ = readAt(dir, "environ");
  if (auto* err = std::get_if<int>(&environ)) return *err;
  bool loaderVariables = false;
  {
    const std::string& block = std::get<std::string>(environ);
    std::size_t start = 0;
    while (start < block.size() && !loaderVariables) {
      std::size_t end = block.find('\0', start);
      if (end == std::string::npos) end = block.size();
      loaderVariables = startsWithAny(block.substr(start, end - start),
                                      {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"});
      start = end + 1;
    }
  }

  info.entitlements[kGetTaskAllow] = traced;
  info.entitlements[kDisableLibraryValidation] = foreignCode;
  info.entitlements[kAllowDyldEnvironment] = loaderVariables;
  return info;
}

}  // namespace lv::helper
