#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// One address of one network interface, in the order the system lists them.
struct InterfaceAddress {
  enum class Family { IPv4, IPv6, Other };
  std::string interfaceName;
  Family family = Family::Other;
  std::string address;  // numeric text; empty for Family::Other
};

// Outcome of a reverse lookup: `resolved` is false when the address text could not even be
// turned into socket addresses; `hostName` is the first name (or numeric form) found.
struct HostNameLookup {
  bool resolved = false;
  std::optional<std::string> hostName;
};

// The machine facts a Mac reads from IOKit, SystemConfiguration, sysctl and BSD calls.
// File-backed facts are read under the root so tests can give a fixture machine.
class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  // The hardware UUID in the Mac's upper-case 8-4-4-4-12 form.
  virtual std::optional<std::string> platformUuid() const = 0;
  virtual std::optional<std::string> computerName() const = 0;
  // Nothing when the list cannot be obtained at all.
  virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const = 0;
  // The interface that carries the default route; nothing where the interface names
  // already tell (a Mac's "en" interfaces) or when there is no default route.
  virtual std::optional<std::string> defaultRouteInterface() const { return std::nullopt; }
  virtual HostNameLookup hostNameFor(const std::string& address) const = 0;
  // The SMB workgroup the network currently announces, or the one configured for the
  // machine's SMB service; nothing when absent.
  enum class WorkgroupSource { NetworkState, Configuration };
  virtual std::optional<std::string> workgroup(WorkgroupSource source) const = 0;
  // Model identifier ("MacBookPro18,3" on a Mac); nothing when unreadable.
  virtual std::optional<std::string> hardwareModel() const = 0;
  // The installed memory, as the machine is sold with; not what the kernel can use.
  virtual std::optional<std::uint64_t> physicalMemoryBytes() const = 0;
  // Machine name of the running kernel as a Mac names it ("x86_64", "arm64").
  virtual std::optional<std::string> kernelMachine() const = 0;
  // Short name of the user this process runs as.
  virtual std::optional<std::string> processUserShortName() const = 0;
};

// The facts of the machine this runs on; file-backed facts are read under `root`.
std::shared_ptr<MachineFacts> systemMachineFacts(const std::filesystem::path& root);

}  // namespace lv
