#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "helper/CodeSigning.h"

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

// The identity of a pidfd's process that no other process shares: its pidfs inode, or 0
// on kernels before pidfs.
std::uint64_t pidfdInode(int pidfd);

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
