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

// What the helper asks of a sender's code signature before it serves it: the code object of
// the process that opened the connection, whether it satisfies the client requirement, its
// signature flags (kRuntimeFlag: hardened runtime; kAdhocFlag, which the helper refuses) and
// the entitlements named below. On a Mac the Security framework answers; elsewhere a
// verifier derives the same answers from the sender's process (helper/linux/).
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
  std::uint64_t pidInode = 0;  // identity of the process handle sent along; 0 when none came
  bool operator==(const FrameSender&) const = default;
};

// The peer of one connection, taken from the connection when it was accepted.
class PeerIdentity {
 public:
  // Nothing when the kernel cannot name the peer process.
  static std::optional<PeerIdentity> fromSocket(int socketFd);
  // A descriptor bound to the connecting process itself, never to a later one of its pid
  // (a pidfd on Linux).
  int processHandle() const { return handle_.get(); }
  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  // Whether the connecting process still runs (so its pid still names it).
  bool alive() const;
  // Whether the frame came from this very process.
  bool sent(const FrameSender& sender) const;

 private:
  PeerIdentity(helper_protocol::FileDescriptor handle, pid_t pid, uid_t uid);
  helper_protocol::FileDescriptor handle_;
  pid_t pid_;
  uid_t uid_;
  std::uint64_t inode_;  // the handle's own identity; 0 where handles share one
};

struct PeerCode {
  pid_t pid = -1;
  helper_protocol::FileDescriptor processDirectory;  // the process's facts folder, bound to that process
  helper_protocol::FileDescriptor executable;
  std::uint64_t processKey = 0;  // unique per process, never reused for a later one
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

}  // namespace lv::helper
