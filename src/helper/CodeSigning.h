#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/helper/HelperProtocol.h"

namespace lv::helper {

// How a sender's "code signature" looks on Linux. There is no signature to read, so the
// verifier derives the same answers from the sender's process:
//
//   code object             the process that opened the connection, pinned by a pidfd
//                           (SO_PEERPIDFD; before Linux 6.5 SO_PEERCRED + pidfd_open,
//                           re-checked), and its executable opened through /proc/<pid>/exe;
//                           checks read that descriptor, never a path. Every frame carries
//                           its sender's credentials (SCM_PIDFD / SCM_CREDENTIALS), and a
//                           frame whose sender is not that process is refused
//   client requirement      that executable is one of the allowed clients (the installed
//                           agent; --allow-client in development): same device and inode,
//                           the allowed path lies in folders only root can change, and the
//                           short version of its bundle (Contents/Info.plist) or of its
//                           embedded information dictionary is at least kMinimumClientVersion
//   signature flags         kRuntimeFlag when the executable is owned by root and not
//                           writable by group or others (nobody else can have changed it);
//                           otherwise kAdhocFlag, which the helper refuses
//   get-task-allow          the process is traced (TracerPid in /proc/<pid>/status), or it
//                           is dumpable: /proc/<pid>/status belongs to its user, so any
//                           process of that user could trace it or take its descriptors
//                           (pidfd_getfd). Allowed clients make themselves non-dumpable at
//                           start
//   disable-library-validation
//                           it maps executable code from a file not owned by root, or
//                           writable by group or others (/proc/<pid>/map_files), or
//                           executable memory without a file (code copied or made in memory)
//   allow-dyld-environment-variables
//                           it was started with any variable outside the clients' allowlist
//                           (platform/ClientEnvironment.h; /proc/<pid>/environ)
inline constexpr std::int64_t kAdhocFlag = 0x2;
inline constexpr std::int64_t kRuntimeFlag = 0x10000;
inline constexpr const char* kMinimumClientVersion = "2.2.0";

inline constexpr const char* kGetTaskAllow = "com.apple.security.get-task-allow";
inline constexpr const char* kDisableLibraryValidation =
    "com.apple.security.disable-library-validation";
inline constexpr const char* kAllowDyldEnvironment =
    "com.apple.security.cs.allow-dyld-environment-variables";

// Who wrote (part of) a frame, as the kernel attached it to the bytes.
struct FrameSender {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  std::uint64_t pidInode = 0;  // of the SCM_PIDFD descriptor; 0 when none came
  bool operator==(const FrameSender&) const = default;
};

// The peer of one connection, taken from the connection when it was accepted.
class PeerIdentity {
 public:
  // Nothing when the kernel cannot name the peer process.
  static std::optional<PeerIdentity> fromSocket(int socketFd);
  int pidfd() const { return pidfd_.get(); }
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  // Whether the connecting process still runs (so its pid still names it).
  bool alive() const;
  // Whether the frame came from this very process.
  bool sent(const FrameSender& sender) const;

 private:
  PeerIdentity(helper_protocol::FileDescriptor pidfd, pid_t pid, uid_t uid);
  helper_protocol::FileDescriptor pidfd_;
  pid_t pid_;
  uid_t uid_;
  std::uint64_t inode_;  // pidfs inode; 0 on kernels whose pidfds share one inode
};

// The identity of a pidfd's process that no other process shares: its pidfs inode, or 0
// on kernels before pidfs.
std::uint64_t pidfdInode(int pidfd);

struct PeerCode {
  pid_t pid = -1;
  helper_protocol::FileDescriptor processDirectory;  // /proc/<pid>, bound to that process
  helper_protocol::FileDescriptor executable;
  std::uint64_t processKey = 0;  // pidfs inode, else the start time: unique per process
};

struct SigningInformation {
  std::optional<std::int64_t> flags;
  std::map<std::string, bool> entitlements;
  std::string executablePath;  // for the diagnostic print only
  // The first LUMIVANE_ setting (or other variable allowed on test roots only) the process
  // was started with; empty when none.
  std::string settingOverride;
  // The first variable outside the allowlist; empty when none.
  std::string foreignVariable;
};

// errno-style status when the information cannot be read.
using SigningResult = std::variant<SigningInformation, int>;

class CodeVerifier {
 public:
  virtual ~CodeVerifier() = default;
  // The sender's code object, or nothing when the process is gone or cannot be read.
  virtual std::optional<PeerCode> codeForPeer(const PeerIdentity& peer) = 0;
  virtual bool satisfiesRequirement(const PeerCode& code) = 0;
  virtual SigningResult signingInformation(const PeerCode& code) = 0;
};

// The verifier over /proc. `allowedClients` are executable paths (already resolved).
// What does not change while a process runs (its version, the owners of the files it
// maps) is remembered per process and re-read only when its memory map changes.
class ProcCodeVerifier final : public CodeVerifier {
 public:
  explicit ProcCodeVerifier(std::vector<std::filesystem::path> allowedClients);
  std::optional<PeerCode> codeForPeer(const PeerIdentity& peer) override;
  bool satisfiesRequirement(const PeerCode& code) override;
  SigningResult signingInformation(const PeerCode& code) override;
  const std::vector<std::filesystem::path>& allowedClients() const { return allowed_; }

 private:
  struct MappedCode {
    std::string maps;  // the text of /proc/<pid>/maps when it was checked
    bool foreign = false;
  };
  using Key = std::tuple<std::uint64_t, dev_t, ino_t>;  // process, executable device, inode

  // errno, or whether any executable mapping comes from a file others could change.
  std::variant<bool, int> foreignCode(const PeerCode& code, const struct stat& exe);
  std::optional<std::string> shortVersion(const PeerCode& code, const struct stat& exe);

  std::vector<std::filesystem::path> allowed_;
  std::mutex mutex_;
  std::map<Key, MappedCode> mapped_;
  std::map<std::tuple<dev_t, ino_t, std::int64_t>, std::optional<std::string>> versions_;
};

}  // namespace lv::helper
