#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "helper/CodeSigning.h"
#include "helper/linux/MappingWatch.h"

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
//
// A process is checked in full once: its executable against the allowed clients, every
// executable mapping, its environment. What it was found to be is remembered (digests, not
// texts) until something that could change it does:
//   - it maps code (or execs, which maps the new program): seen in the kernel's record of
//     executable mappings (MappingWatch), or, where the kernel offers none, in a digest of
//     /proc/<pid>/maps and /proc/<pid>/environ taken on every message;
//   - it runs another executable: the executable is looked at on every message.
// Whether it is traced or dumpable can change at any time, so /proc/<pid>/status is read
// on every message. Root's own files (the allowed clients, their folders, the libraries)
// are not looked at again for a process already checked: only root can change them.
class ProcCodeVerifier final : public CodeVerifier {
 public:
  // Without `watchMappings` the mappings are read on every message (as where the kernel
  // offers no record of them).
  explicit ProcCodeVerifier(std::vector<std::filesystem::path> allowedClients, bool watchMappings = true);
  ~ProcCodeVerifier() override;
  std::optional<PeerCode> codeForPeer(const PeerIdentity& peer) override;
  bool satisfiesRequirement(const PeerCode& code) override;
  SigningResult signingInformation(const PeerCode& code) override;
  const std::vector<std::filesystem::path>& allowedClients() const { return allowed_; }
  // Whether mappings are known from the kernel's records rather than read each time.
  bool watchesMappings() const { return watch_ != nullptr; }
  // Processes remembered now (those still running, at most kept).
  std::size_t remembered();

  using Digest = std::array<unsigned char, 32>;

 private:
  // What one process was found to be.
  struct Checked {
    std::uint64_t processKey = 0;
    dev_t device = 0;  // the executable it ran when checked
    ino_t inode = 0;
    helper_protocol::FileDescriptor pidfd;  // tells when the process has gone
    std::optional<bool> requirement;        // whether it satisfies the client requirement
    bool codeChecked = false;               // the fields below hold
    bool current = false;                   // no mapping recorded since (with the watch)
    Digest maps{};                          // without the watch: what was checked
    Digest environment{};
    bool foreign = false;
    std::string executablePath;
    std::string settingOverride;
    std::string foreignVariable;
  };

  // The entry of this very process running this executable, or nothing.
  Checked* find(const PeerCode& code, const struct stat& exe);
  Checked& remember(const PeerCode& code, const struct stat& exe);
  // Marks the processes that mapped code since the last look as changed.
  void takeRecords();
  // Reads and judges mappings and environment into `entry` (maps/environ texts given when
  // already read); errno on failure.
  int checkCode(const PeerCode& code, Checked& entry, const std::string* maps, const std::string* environ);
  // errno, or whether any executable mapping comes from a file others could change.
  std::variant<bool, int> foreignCode(const PeerCode& code, std::string_view maps);
  std::optional<std::string> shortVersion(const PeerCode& code, const struct stat& exe);

  std::vector<std::filesystem::path> allowed_;
  std::unique_ptr<MappingWatch> watch_;
  std::mutex mutex_;
  std::map<pid_t, Checked> checked_;
  std::map<std::tuple<dev_t, ino_t, std::int64_t>, std::optional<std::string>> versions_;
};

}  // namespace lv::helper
