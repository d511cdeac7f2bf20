#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/HelperProtocol.h"

namespace lv::helper {

// How a sender's "code signature" looks on Linux. There is no signature to read, so the
// verifier derives the same answers from the sender's process:
//
//   code object             the process that opened the connection, pinned by a pidfd
//                           (SO_PEERPIDFD; before Linux 6.5 SO_PEERCRED + pidfd_open,
//                           re-checked), and its executable opened through /proc/<pid>/exe;
//                           checks read that descriptor, never a path
//   client requirement      that executable is one of the allowed clients (the installed
//                           agent; --allow-client in development): same device and inode,
//                           and the allowed path lies in folders only root can change
//   signature flags         kRuntimeFlag when the executable is owned by root and not
//                           writable by group or others (nobody else can have changed it);
//                           otherwise kAdhocFlag, which the helper refuses
//   get-task-allow          the process is traced (TracerPid in /proc/<pid>/status)
//   disable-library-validation
//                           it maps executable code from a file not owned by root, or
//                           writable by group or others (/proc/<pid>/map_files)
//   allow-dyld-environment-variables
//                           it was started with LD_PRELOAD, LD_LIBRARY_PATH or LD_AUDIT
//                           (/proc/<pid>/environ)
inline constexpr std::int64_t kAdhocFlag = 0x2;
inline constexpr std::int64_t kRuntimeFlag = 0x10000;

inline constexpr const char* kGetTaskAllow = "com.apple.security.get-task-allow";
inline constexpr const char* kDisableLibraryValidation =
    "com.apple.security.disable-library-validation";
inline constexpr const char* kAllowDyldEnvironment =
    "com.apple.security.cs.allow-dyld-environment-variables";

// The peer of one connection, taken from the connection when it was accepted.
class PeerIdentity {
 public:
  // Nothing when the kernel cannot name the peer process.
  static std::optional<PeerIdentity> fromSocket(int socketFd);
  int pidfd() const { return pidfd_.get(); }

 private:
  explicit PeerIdentity(helper_protocol::FileDescriptor pidfd) : pidfd_(std::move(pidfd)) {}
  helper_protocol::FileDescriptor pidfd_;
};

struct PeerCode {
  pid_t pid = -1;
  helper_protocol::FileDescriptor processDirectory;  // /proc/<pid>, bound to that process
  helper_protocol::FileDescriptor executable;
};

struct SigningInformation {
  std::optional<std::int64_t> flags;
  std::map<std::string, bool> entitlements;
  std::string executablePath;  // for the diagnostic print only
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
class ProcCodeVerifier final : public CodeVerifier {
 public:
  explicit ProcCodeVerifier(std::vector<std::filesystem::path> allowedClients);
  std::optional<PeerCode> codeForPeer(const PeerIdentity& peer) override;
  bool satisfiesRequirement(const PeerCode& code) override;
  SigningResult signingInformation(const PeerCode& code) override;
  const std::vector<std::filesystem::path>& allowedClients() const { return allowed_; }

 private:
  std::vector<std::filesystem::path> allowed_;
};

}  // namespace lv::helper
