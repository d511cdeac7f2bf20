#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/MachineFacts.h"

namespace lv {

// Linux: DMI (/sys/class/dmi/id), /etc/machine-id, /etc/machine-info, getifaddrs,
// getaddrinfo/getnameinfo, /proc/net/route, Samba's smb.conf (the configured workgroup; Linux
// keeps no announced one), the memory blocks of /sys/devices/system/memory (sysinfo when there
// are none), uname, the password database.
class LinuxMachineFacts : public MachineFacts {
 public:
  explicit LinuxMachineFacts(std::filesystem::path root = "/");
  std::optional<std::string> platformUuid() const override;
  std::optional<std::string> computerName() const override;
  std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override;
  std::optional<std::string> defaultRouteInterface() const override;
  HostNameLookup hostNameFor(const std::string& address) const override;
  std::optional<std::string> workgroup(WorkgroupSource source) const override;
  std::optional<std::string> hardwareModel() const override;
  std::optional<std::uint64_t> physicalMemoryBytes() const override;
  std::optional<std::string> kernelMachine() const override;
  std::optional<std::string> processUserShortName() const override;

 private:
  std::filesystem::path under(std::string_view absolute) const;
  std::filesystem::path root_;
};

namespace machine_facts {
// Upper-case 8-4-4-4-12 form of 32 hexadecimal digits (dashes in the input allowed);
// nothing for anything else, and for the all-zero and all-F placeholders firmware leaves.
std::optional<std::string> canonicalUuid(std::string_view text);
// Linux calls 64-bit ARM "aarch64" where a Mac says "arm64"; other names pass unchanged.
std::string macMachineName(std::string_view unameMachine);
// The [global] "workgroup" of an smb.conf text, as Samba reads it; nothing when unset.
std::optional<std::string> sambaWorkgroup(std::string_view smbConf);
// The interface of the default IPv4 route in a /proc/net/route text (the lowest metric
// among routes that are up); nothing without one.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);
}  // namespace machine_facts

}  // namespace lv
