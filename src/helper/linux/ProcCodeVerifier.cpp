#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "core/helper/EmbeddedPlist.h"
#include "core/log/Log.h"
#include "core/models/VersionCompare.h"
#include "helper/CodeSigning.h"
#include "platform/ClientEnvironment.h"
#include "helper/linux/ProcCodeVerifier.h"
#include "platform/PropertyList.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older C libraries do not name it yet
#endif

namespace lv::helper {
namespace {

using helper_protocol::FileDescriptor;

constexpr long kPidfsMagic = 0x50494446;  // Linux 6.9: every process has its own pidfd inode
constexpr std::size_t kMaxRememberedProcesses = 256;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool processAlive(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// Reads a whole /proc file relative to the process folder into `data`; errno on failure.
int readAt(int dirfd, const char* name, std::string& data) {
  FileDescriptor fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  data.clear();
  std::size_t used = 0;
  for (;;) {
    if (data.size() - used < 4096) data.resize(data.size() + 16384);
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return 0;
}

// Splits off the text up to `separator`.
std::string_view take(std::string_view& rest, char separator) {
  const auto end = rest.find(separator);
  std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return field;
}

std::string_view takeField(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return take(line, ' ');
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

// The start time of the process (field 22 of stat), which tells apart processes that
// had the same pid.
std::uint64_t startTime(int dirfd) {
  std::string text;
  if (readAt(dirfd, "stat", text) != 0) return 0;
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::string_view rest = std::string_view(text).substr(close + 2);
  for (int field = 3; field < 22; ++field) take(rest, ' ');
  std::uint64_t value = 0;
  for (char c : take(rest, ' ')) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::uint64_t pidfdInode(int pidfd) {
  struct statfs fs{};
  struct stat st{};
  if (::fstatfs(pidfd, &fs) != 0 || fs.f_type != kPidfsMagic || ::fstat(pidfd, &st) != 0) return 0;
  return st.st_ino;
}

PeerIdentity::PeerIdentity(FileDescriptor pidfd, pid_t pid, uid_t uid)
    : handle_(std::move(pidfd)), pid_(pid), uid_(uid), inode_(pidfdInode(handle_.get())) {}

bool PeerIdentity::alive() const { return processAlive(handle_.get()); }

bool PeerIdentity::sent(const FrameSender& sender) const {
  if (sender.pid != pid_ || sender.uid != uid_) return false;
  if (inode_ != 0 && sender.pidInode != 0 && sender.pidInode != inode_) return false;
  // While the connecting process lives, no other process can hold its pid: a sender
  // with that pid is the connecting process itself.
  return alive();
}

std::optional<PeerIdentity> PeerIdentity::fromSocket(int socketFd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid <= 0)
    return std::nullopt;
  int pidfd = -1;
  length = sizeof pidfd;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
    return PeerIdentity(FileDescriptor(pidfd), cred.pid, cred.uid);
  if (errno != ENOPROTOOPT) return std::nullopt;
  // Older kernels: the pid from the credentials, pinned with pidfd_open. The pid could
  // have been reused in between only if the peer exited; then its end of the socket is
  // closed, so the credentials are read again and the socket must still have a peer.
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
  return PeerIdentity(std::move(fd), cred.pid, cred.uid);
}

ProcCodeVerifier::ProcCodeVerifier(std::vector<std::filesystem::path> allowedClients)
    : allowed_(std::move(allowedClients)) {}

std::optional<PeerCode> ProcCodeVerifier::codeForPeer(const PeerIdentity& peer) {
  PeerCode code;
  code.pid = peer.pid();
  std::string dir = "/proc/" + std::to_string(code.pid);
  code.processDirectory.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!code.processDirectory.valid()) return std::nullopt;
  // The folder was opened while the pinned process still lived, so it is that process's
  // folder and not one of a later process with the same pid.
  if (!peer.alive()) return std::nullopt;
  code.executable.reset(::openat(code.processDirectory.get(), "exe", O_PATH | O_CLOEXEC));
  if (!code.executable.valid()) return std::nullopt;
  code.processKey = pidfdInode(peer.processHandle());
  if (code.processKey == 0) code.processKey = startTime(code.processDirectory.get());
  return code;
}

bool ProcCodeVerifier::satisfiesRequirement(const PeerCode& code) {
  struct stat running{};
  if (::fstat(code.executable.get(), &running) != 0) return false;
  bool allowed = false;
  for (const auto& path : allowed_) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (st.st_dev == running.st_dev && st.st_ino == running.st_ino && trustedFolders(path)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return false;
  auto version = shortVersion(code, running);
  if (!version || !isVersion(*version, std::string_view(kMinimumClientVersion))) {
    LV_LOG_ERROR("Sender (pid {}) has version {}, older than {}.", code.pid,
                 version.value_or("(none)"), kMinimumClientVersion);
    return false;
  }
  return true;
}

// The short version of the client's bundle (<name>.app/Contents/Info.plist), or of the
// information dictionary embedded in a bare executable, as a Mac reads either.
std::optional<std::string> ProcCodeVerifier::shortVersion(const PeerCode& code, const struct stat& exe) {
  const std::tuple<dev_t, ino_t, std::int64_t> key{exe.st_dev, exe.st_ino,
                                                   exe.st_mtim.tv_sec * 1000000000LL + exe.st_mtim.tv_nsec};
  {
    std::lock_guard lock(mutex_);
    if (auto it = versions_.find(key); it != versions_.end()) return it->second;
  }
  std::optional<nlohmann::json> info;
  char link[4096];
  ssize_t length = ::readlinkat(code.processDirectory.get(), "exe", link, sizeof link - 1);
  const std::filesystem::path path(std::string(link, length > 0 ? static_cast<std::size_t>(length) : 0));
  const auto macos = path.parent_path();
  if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents") {
    const auto plist = macos.parent_path() / "Info.plist";
    FileDescriptor fd(::open(plist.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && sealed(st) &&
        st.st_size < (1 << 20)) {
      std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
      if (::pread(fd.get(), bytes.data(), bytes.size(), 0) == st.st_size) info = plist::parse(bytes);
    }
  } else {
    info = readEmbeddedPlist("/proc/self/fd/" + std::to_string(code.executable.get()), kInfoPlistSection);
  }
  std::optional<std::string> version;
  if (info && info->is_object()) {
    auto it = info->find("CFBundleShortVersionString");
    if (it != info->end() && it->is_string()) version = it->get<std::string>();
  }
  std::lock_guard lock(mutex_);
  if (versions_.size() >= kMaxRememberedProcesses) versions_.clear();
  versions_[key] = version;
  return version;
}

std::variant<bool, int> ProcCodeVerifier::foreignCode(const PeerCode& code, const struct stat& exe) {
  const int dir = code.processDirectory.get();
  std::string maps;
  if (int err = readAt(dir, "maps", maps)) return err;
  const Key key{code.processKey, exe.st_dev, exe.st_ino};
  {
    std::lock_guard lock(mutex_);
    auto it = mapped_.find(key);
    if (it != mapped_.end() && it->second.maps == maps) return it->second.foreign;
  }
  bool foreign = false;
  std::set<std::string_view> seen;
  std::string_view rest = maps;
  while (!rest.empty() && !foreign) {
    std::string_view line = take(rest, '\n');
    const auto range = takeField(line);
    const auto perms = takeField(line);
    takeField(line);  // offset
    const auto device = takeField(line);
    const auto inode = takeField(line);
    if (perms.size() < 3 || perms[2] != 'x') continue;
    if (inode.empty() || inode == "0") {
      // Code without a file: copied or generated in memory, so nothing vouches for it.
      // Only the kernel's own pages are expected here.
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line != "[vdso]" && line != "[vsyscall]" && line != "[uprobes]") foreign = true;
      continue;
    }
    // device and inode are adjacent in the line: one view names the file.
    const std::string_view file(device.data(), static_cast<std::size_t>(inode.data() + inode.size() - device.data()));
    if (!seen.insert(file).second) continue;
    const std::string entry = "map_files/" + std::string(range);
    FileDescriptor mapped(::openat(dir, entry.c_str(), O_PATH | O_CLOEXEC));
    if (!mapped.valid()) {
      if (errno == ENOENT) continue;  // unmapped since maps was read
      return errno;
    }
    struct stat st{};
    if (::fstat(mapped.get(), &st) != 0) return errno;
    if (!sealed(st)) foreign = true;
  }
  std::lock_guard lock(mutex_);
  if (mapped_.size() >= kMaxRememberedProcesses) mapped_.clear();
  mapped_[key] = MappedCode{std::move(maps), foreign};
  return foreign;
}

SigningResult ProcCodeVerifier::signingInformation(const PeerCode& code) {
  SigningInformation info;
  const int dir = code.processDirectory.get();

  struct stat exe{};
  if (::fstat(code.executable.get(), &exe) != 0) return errno;
  info.flags = sealed(exe) ? kRuntimeFlag : kAdhocFlag;
  char link[4096];
  ssize_t linkLength = ::readlinkat(dir, "exe", link, sizeof link - 1);
  if (linkLength > 0) info.executablePath.assign(link, static_cast<std::size_t>(linkLength));

  std::string text;
  if (int err = readAt(dir, "status", text)) return err;
  bool traced = false;
  if (auto at = text.find("\nTracerPid:"); at != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(at + 11);
    std::string_view value = take(rest, '\n');
    traced = value.find_first_of("123456789") != std::string_view::npos;
  }
  // The files of a dumpable process belong to its user, a non-dumpable one's to root
  // (the folder itself always shows the user). The lookup refreshes the owner.
  struct stat statusFile{};
  if (::fstatat(dir, "status", &statusFile, 0) != 0) return errno;
  const bool dumpable = statusFile.st_uid != 0;

  auto foreign = foreignCode(code, exe);
  if (auto* err = std::get_if<int>(&foreign)) return *err;

  if (int err = readAt(dir, "environ", text)) return err;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view entry = take(rest, '\0');
    std::string_view name = entry.substr(0, entry.find('='));
    switch (judgeEntry(entry)) {
      case VariableVerdict::Allowed:
        break;
      case VariableVerdict::TestRootOnly:
        if (info.settingOverride.empty()) info.settingOverride = std::string(name);
        break;
      case VariableVerdict::Foreign:
        if (info.foreignVariable.empty()) info.foreignVariable = name.empty() ? std::string("(unnamed)") : std::string(name);
        break;
    }
  }

  info.entitlements[kGetTaskAllow] = traced || dumpable;
  info.entitlements[kDisableLibraryValidation] = std::get<bool>(foreign);
  info.entitlements[kAllowDyldEnvironment] = !info.foreignVariable.empty();
  return info;
}

}  // namespace lv::helper
