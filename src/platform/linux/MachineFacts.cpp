/*
 * Gathers machine facts on Linux for the MachineFacts interface, reading most files through
 * under() so that a root other than "/" redirects them to another tree. The machine_facts
 * functions take text rather than paths and parse UUIDs, smb.conf, /proc/net/route and uname
 * names; the class methods read the sources and hand the text to them. Each method returns nothing
 * when its source is missing or unusable, and several fall back from one source to the next.
 * systemMachineFacts builds the instance.
 */
#include "platform/linux/LinuxMachineFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace lv {
namespace {

// The whole file as bytes; nothing when it cannot be opened or a read fails hard, and an empty
// file gives an empty string.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// Returns a view into s, so the text it points at must outlive the result.
std::string_view trim(std::string_view s) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// All white space goes, not just the ends: " Work Group " becomes "workgroup".
std::string lowerNoSpace(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)))
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// One KEY=VALUE assignment of an environment-style file (/etc/machine-info), quotes removed.
std::optional<std::string> environmentValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::istringstream in{std::string(text)};
  std::string line;
  // found is overwritten at each match, so the last assignment of the key wins.
  while (std::getline(in, line)) {
    auto l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos || trim(l.substr(0, eq)) != key) continue;
    auto v = trim(l.substr(eq + 1));
    std::string value;
    // Quotes are removed only when both ends carry the same quote character.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char quote = v.front();
      v = v.substr(1, v.size() - 2);
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Inside double quotes a backslash keeps the next character: "A\"B" gives A"B; single
        // quotes keep backslashes as they are.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i]);
      }
    } else {
      value = std::string(v);
    }
    found = value;
  }
  return found;
}

std::optional<std::string> userNameFor(uid_t uid) {
  // sysconf may answer -1, and then a 16 KiB buffer is tried first; each ERANGE doubles it until
  // the entry fits.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE)
    buffer.resize(buffer.size() * 2);
  // No entry, or one with an empty name, gives nothing.
  if (result == nullptr || result->pw_name == nullptr || *result->pw_name == '\0') return std::nullopt;
  return std::string(result->pw_name);
}

}  // namespace

namespace machine_facts {

std::optional<std::string> canonicalUuid(std::string_view text) {
  std::string hex;
  // Dashes anywhere are dropped and hex digits upper-cased, so "
  // abcdef01-2345-6789-abcd-ef0123456789\n" becomes "ABCDEF01-2345-6789-ABCD-EF0123456789"; any
  // other character rejects the whole text.
  for (char c : trim(text)) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (hex.size() != 32) return std::nullopt;
  // Boards without a programmed UUID report one of these; they name no machine.
  if (hex.find_first_not_of('0') == std::string::npos ||
      hex.find_first_not_of('F') == std::string::npos)
    return std::nullopt;
  // Splits the 32 digits at 8, 12, 16 and 20.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string macMachineName(std::string_view unameMachine) {
  // Both byte orders of 64-bit ARM map to the same name.
  if (unameMachine == "aarch64" || unameMachine == "aarch64_be") return "arm64";
  return std::string(unameMachine);
}

std::optional<std::string> sambaWorkgroup(std::string_view smbConf) {
  // Samba: parameters before any section belong to [global]; names ignore case and
  // white space; a trailing backslash continues the line; the last setting wins.
  std::optional<std::string> found;
  // Starts true because parameters before the first section count as [global].
  bool inGlobal = true;
  std::istringstream in{std::string(smbConf)};
  std::string raw, line;
  while (std::getline(in, raw)) {
    // Drops the carriage return of CRLF files so the continuation and value tests see the real
    // line end.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Example: "workgroup = \" followed by " HOME" joins to "workgroup =  HOME", which yields
    // HOME.
    if (!raw.empty() && raw.back() == '\\') {
      raw.pop_back();
      line += raw;
      continue;
    }
    line += raw;
    const std::string current = std::string(trim(line));
    line.clear();
    if (current.empty() || current.front() == '#' || current.front() == ';') continue;
    if (current.front() == '[') {
      const auto close = current.find(']');
      // "[ Global ]" counts as global; a header without "]" counts as another section.
      inGlobal = close != std::string::npos && lowerNoSpace(current.substr(1, close - 1)) == "global";
      continue;
    }
    const auto eq = current.find('=');
    if (!inGlobal || eq == std::string::npos) continue;
    if (lowerNoSpace(current.substr(0, eq)) != "workgroup") continue;
    const auto value = trim(std::string_view(current).substr(eq + 1));
    // An empty value unsets the workgroup, so an earlier setting no longer counts.
    if (value.empty())
      found.reset();
    else
      found = std::string(value);
  }
  return found;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
  constexpr unsigned long kRouteUp = 0x1;  // RTF_UP
  std::optional<std::string> best;
  unsigned long bestMetric = 0;
  std::istringstream in{std::string(procNetRoute)};
  std::string line;
  // The header line is skipped unread.
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    // Lines with fewer than eight fields are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    // A default route has both destination and mask zero.
    if (destination != "00000000" || mask != "00000000") continue;
    unsigned long flagBits = 0, metricValue = 0;
    try {
      // Flags are hexadecimal and metrics decimal; a field that does not parse skips its line.
      flagBits = std::stoul(flags, nullptr, 16);
      metricValue = std::stoul(metric, nullptr, 10);
    } catch (const std::exception&) {
      continue;
    }
    if ((flagBits & kRouteUp) == 0) continue;
    // Strict less-than keeps the first on ties; up routes with metrics 600 then 100 give the
    // second interface.
    if (!best || metricValue < bestMetric) {
      best = iface;
      bestMetric = metricValue;
    }
  }
  return best;
}

}  // namespace machine_facts

LinuxMachineFacts::LinuxMachineFacts(std::filesystem::path root) : root_(std::move(root)) {}

// Leading slashes are stripped because root_ / "/etc" would discard root_; with root "/mnt/img",
// "/etc/hostname" becomes "/mnt/img/etc/hostname".
std::filesystem::path LinuxMachineFacts::under(std::string_view absolute) const {
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return root_ / std::filesystem::path(absolute);
}

std::optional<std::string> LinuxMachineFacts::platformUuid() const {
  // The firmware's UUID is readable by root only on most systems; the agent then falls
  // back to the installation's machine id, which is just as stable.
  if (auto dmi = readSmallFile(under("/sys/class/dmi/id/product_uuid")))
    if (auto uuid = machine_facts::canonicalUuid(*dmi)) return uuid;
  // The machine id is accepted only as exactly 32 undashed hex digits, then returned in the same
  // dashed form as the firmware UUID.
  if (auto machineId = readSmallFile(under("/etc/machine-id")))
    if (auto uuid = machine_facts::canonicalUuid(*machineId))
      if (trim(*machineId).find('-') == std::string_view::npos) return uuid;
  return std::nullopt;
}

// Tries PRETTY_HOSTNAME when non-empty, then the trimmed /etc/hostname, then gethostname.
std::optional<std::string> LinuxMachineFacts::computerName() const {
  // The pretty host name is what a user names the machine, like a Mac's computer name.
  if (auto info = readSmallFile(under("/etc/machine-info")))
    if (auto pretty = environmentValue(*info, "PRETTY_HOSTNAME"); pretty && !pretty->empty())
      return pretty;
  if (auto hostFile = readSmallFile(under("/etc/hostname"))) {
    const auto name = trim(*hostFile);
    if (!name.empty()) return std::string(name);
  }
  char buffer[256] = {};
  // The buffer starts zeroed and gethostname is given one byte less, so the text stays terminated
  // even when truncated.
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

std::optional<std::vector<InterfaceAddress>> LinuxMachineFacts::interfaceAddresses() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  // One item per entry, including entries with no address or another family, which carry only the
  // interface name.
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    InterfaceAddress item;
    item.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text) != nullptr) {
        item.family = InterfaceAddress::Family::IPv4;
        item.address = text;
      }
    } else if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = {};
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr) {
        item.family = InterfaceAddress::Family::IPv6;
        item.address = text;
      }
    }
    out.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<std::string> LinuxMachineFacts::defaultRouteInterface() const {
  // The live routing table, like the live interface list it is matched against.
  const auto table = readSmallFile("/proc/net/route");
  if (!table) return std::nullopt;
  return machine_facts::defaultRouteInterface(*table);
}

// resolved records that getaddrinfo succeeded; hostName comes from the first result getnameinfo
// accepts.
HostNameLookup LinuxMachineFacts::hostNameFor(const std::string& address) const {
  HostNameLookup lookup;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM keeps getaddrinfo from repeating each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(address.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
    return lookup;
  lookup.resolved = true;
  for (addrinfo* r = results; r != nullptr && !lookup.hostName; r = r->ai_next) {
    char host[NI_MAXHOST] = {};
    // No NI_NAMEREQD: without a name the numeric form comes back, as on a Mac.
    if (::getnameinfo(r->ai_addr, r->ai_addrlen, host, sizeof host, nullptr, 0, 0) == 0)
      lookup.hostName = std::string(host);
  }
  ::freeaddrinfo(results);
  return lookup;
}

std::optional<std::string> LinuxMachineFacts::workgroup(WorkgroupSource source) const {
  // Only the configured workgroup is answered; any other source gives nothing.
  if (source != WorkgroupSource::Configuration) return std::nullopt;
  const auto conf = readSmallFile(under("/etc/samba/smb.conf"));
  if (!conf) return std::nullopt;
  return machine_facts::sambaWorkgroup(*conf);
}

std::optional<std::string> LinuxMachineFacts::hardwareModel() const {
  const auto name = readSmallFile(under("/sys/class/dmi/id/product_name"));
  if (!name) return std::nullopt;
  const auto model = trim(*name);
  if (model.empty()) return std::nullopt;
  return std::string(model);
}

std::optional<std::uint64_t> LinuxMachineFacts::physicalMemoryBytes() const {
  // The memory blocks add up to the installed memory; sysinfo() counts only what the kernel
  // can use (less what firmware and the kernel itself hold), 24103 MiB on a 24 GiB machine.
  const auto blocks = under("/sys/devices/system/memory");
  if (const auto sizeText = readSmallFile(blocks / "block_size_bytes")) {
    std::uint64_t blockSize = 0;
    try {
      // The block size is written in hexadecimal: "8000000" is 134217728 bytes, 128 MiB.
      blockSize = std::stoull(std::string(trim(*sizeText)), nullptr, 16);
    } catch (const std::exception&) {
      blockSize = 0;
    }
    std::uint64_t count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(blocks, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Counts entries named "memory" followed only by digits, such as "memory12"; a bare "memory"
      // or other entries do not count.
      if (name.size() > 6 && name.rfind("memory", 0) == 0 &&
          name.find_first_not_of("0123456789", 6) == std::string::npos)
        ++count;
    }
    // 192 blocks of 128 MiB give 24 GiB; an iteration error, no blocks or no size falls through to
    // sysinfo.
    if (blockSize > 0 && count > 0 && !ec) return blockSize * count;
  }
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // totalram is counted in units of mem_unit bytes.
  return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

std::optional<std::string> LinuxMachineFacts::kernelMachine() const {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return machine_facts::macMachineName(names.machine);
}

std::optional<std::string> LinuxMachineFacts::processUserShortName() const {
  // Uses the effective user, the one whose rights the process holds.
  return userNameFor(::geteuid());
}

// The facts are read on each call; the instance keeps only the root.
std::shared_ptr<MachineFacts> systemMachineFacts(const std::filesystem::path& root) {
  return std::make_shared<LinuxMachineFacts>(root);
}

}  // namespace lv
