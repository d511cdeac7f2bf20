// Stand-in for macOS "system_profiler", enough for the hardware measurement:
//   system_profiler [-xml] [-detailLevel mini|basic|full] [SPHardwareDataType]
//                   [SPStorageDataType] [SPDisplaysDataType]
//   system_profiler -listDataTypes
// With -xml it prints the same property-list report: an array with one dictionary per data
// type asked for ("_dataType", "_detailLevel", "_items"), in the order asked; unknown data
// types are left out. Facts come from Linux: DMI, /proc, DRM (/sys/class/drm) and PCI
// sysfs, all read under LUMIVANE_ROOT (default "/"). Exit 0, or 1 on a usage error.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/Settings.h"
#include "platform/linux/LinuxMachineFacts.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path gRoot = "/";

// Leading slashes are stripped because path's operator/ would otherwise discard gRoot. With gRoot
// "/tmp/r", "/proc/meminfo" becomes "/tmp/r/proc/meminfo" instead of plain "/proc/meminfo".
fs::path under(std::string_view absolute) {
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return gRoot / fs::path(absolute);
}

// The characters are passed as unsigned char to std::isspace. A string of only blanks comes back
// empty.
std::string trim(std::string s) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// The contents are trimmed because sysfs and proc values end in a newline. An unreadable file
// yields nullopt rather than an empty string.
std::optional<std::string> readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return trim(out.str());
}

// The file name a sysfs link points at ("i915" for .../driver), within the root.
std::optional<std::string> linkName(const fs::path& link) {
  std::error_code ec;
  const auto target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

// Vendor and device names from the PCI id database, when one is installed.
class PciIds {
 public:
  // The first database found under the root is loaded. When neither exists, both maps stay empty
  // and every lookup returns nullopt.
  PciIds() {
    for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
      std::ifstream in(under(file));
      if (!in) continue;
      load(in);
      return;
    }
  }
  std::optional<std::string> vendor(const std::string& v) const { return find(vendors_, v); }
  std::optional<std::string> device(const std::string& v, const std::string& d) const {
    return find(devices_, v + ":" + d);
  }

 private:
  static std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  // A vendor line such as "8086  Name" keys the vendor map by its first four characters. A
  // single-tab line under it keys "8086:xxxx" in the device map. Lines with two tabs are skipped,
  // as are device lines before any vendor.
  void load(std::istream& in) {
    std::string line, vendor;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("C ", 0) == 0) break;  // device classes follow; not needed
      if (line[0] != '\t' && line.size() > 6) {
        vendor = line.substr(0, 4);
        vendors_[vendor] = trim(line.substr(4));
      } else if (line.size() > 7 && line[0] == '\t' && line[1] != '\t' && !vendor.empty()) {
        devices_[vendor + ":" + line.substr(1, 4)] = trim(line.substr(5));
      }
    }
  }
  std::map<std::string, std::string> vendors_;
  std::map<std::string, std::string> devices_;
};

// "0x8086" -> "8086"
std::string hexDigits(const std::string& sysfsValue) {
  // Only a lowercase "0x" prefix is stripped. The rest is lowercased, so a sysfs value "0x10DE"
  // becomes "10de" for lookup and for display.
  std::string s = sysfsValue.rfind("0x", 0) == 0 ? sysfsValue.substr(2) : sysfsValue;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Where the graphics processor sits, in the report's words. A device straight on a PCI root
// bus is part of the chipset or processor (built in); one behind a PCI Express port is a card
// of its own; anything else on PCI is a plain PCI device. Devices off PCI belong to the SoC.
std::string busOf(const fs::path& device) {
  if (!fs::exists(device / "vendor")) return "spdisplays_builtin";
  std::error_code ec;
  // The device's real path decides the case. For /sys/devices/pci0000:00/0000:00:02.0 the parent
  // is "pci0000:00", a root bus, so the device is built in. Behind a port the parent is another
  // device address.
  const auto real = fs::canonical(device, ec);
  if (!ec && real.parent_path().filename().string().rfind("pci", 0) == 0) return "spdisplays_builtin";
  if (fs::exists(device / "current_link_speed")) return "spdisplays_pcie_device";
  return "sppci_pci_device";
}

json displaysItems() {
  json items = json::array();
  const fs::path drm = under("/sys/class/drm");
  std::error_code ec;
  std::vector<std::string> cards;
  // Only "card" followed by one to eight digits is kept, which drops connector entries like
  // "card0-HDMI-A-1" and other nodes. The length cap keeps std::stoi in range. A missing drm
  // folder sets ec and yields no cards.
  for (const auto& entry : fs::directory_iterator(drm, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.size() <= 12 && name.rfind("card", 0) == 0 &&
        std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c); }))
      cards.push_back(name);
  }
  // The cards are sorted numerically, so card2 comes before card10.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(4)) < std::stoi(b.substr(4));
  });

  const PciIds ids;
  for (const auto& card : cards) {
    const fs::path device = drm / card / "device";
    if (!fs::exists(device)) continue;
    json item = json::object();
    const auto driver = linkName(device / "driver");
    const auto vendorId = readText(device / "vendor");
    const auto deviceId = readText(device / "device");
    std::string model;
    if (vendorId && deviceId) {
      const std::string v = hexDigits(*vendorId), d = hexDigits(*deviceId);
      item["spdisplays_vendor"] = ids.vendor(v).value_or("0x" + v);
      item["spdisplays_device-id"] = "0x" + d;
      if (auto revision = readText(device / "revision")) item["spdisplays_revision-id"] = "0x" + hexDigits(*revision);
      // The model falls back from the device name to the vendor name (or "0x" plus the vendor id)
      // plus " GPU 0x" and the device id. For example, an unlisted 10de:1234 with no database
      // gives "0x10de GPU 0x1234".
      model = ids.device(v, d).value_or(ids.vendor(v).value_or("0x" + v) + " GPU 0x" + d);
    } else {
      // Without vendor and device files, the model is the driver name, or else the card name.
      model = driver.value_or(card);
    }
    item["_name"] = model;
    item["sppci_model"] = model;
    item["sppci_bus"] = busOf(device);
    item["sppci_device_type"] = "spdisplays_gpu";
    if (driver) item["spdisplays_driver"] = *driver;

    json displays = json::array();
    // Connectors are entries named "card0-..." whose status reads "connected". "card0-HDMI-A-1" is
    // listed as "HDMI-A-1". A failed listing adds none.
    for (const auto& entry : fs::directory_iterator(drm / card, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(card + "-", 0) != 0) continue;
      if (readText(entry.path() / "status").value_or("") != "connected") continue;
      displays.push_back({{"_name", name.substr(card.size() + 1)}});
    }
    if (!displays.empty()) item["spdisplays_ndrvs"] = displays;
    items.push_back(item);
  }
  return items;
}

json hardwareItems() {
  const lv::LinuxMachineFacts facts(gRoot);
  json item = {{"_name", "hardware_overview"}};
  const auto model = facts.hardwareModel();
  item["machine_name"] = model.value_or("Linux Computer");
  if (model) item["machine_model"] = *model;
  if (auto uuid = facts.platformUuid()) item["platform_UUID"] = *uuid;

  std::ifstream meminfo(under("/proc/meminfo"));
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    // MemTotal is in KiB. Adding half a GiB rounds to the nearest GiB: 16314336 becomes (16314336
    // + 524288) / 1048576 = 16, reported as "16 GB".
    const long long kib = std::atoll(line.c_str() + 9);
    item["physical_memory"] = std::to_string((kib + 512 * 1024) / (1024 * 1024)) + " GB";
  }
  std::ifstream cpuinfo(under("/proc/cpuinfo"));
  int processors = 0;
  for (std::string line; std::getline(cpuinfo, line);) {
    // Every line starting with "processor" counts as one logical processor. Only the first "model
    // name" sets cpu_type.
    if (line.rfind("processor", 0) == 0) ++processors;
    const auto colon = line.find(':');
    if (line.rfind("model name", 0) == 0 && colon != std::string::npos && !item.contains("cpu_type"))
      item["cpu_type"] = trim(line.substr(colon + 1));
  }
  if (processors > 0) item["number_processors"] = processors;
  return json::array({item});
}

// /proc/mounts writes blanks and the like as \ooo.
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      // Three octal digits become one byte, so "My\040Disk" reads "My Disk". The loop then skips
      // past the digits.
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

json storageItems() {
  json items = json::array();
  std::set<std::string> seen;
  std::ifstream mounts(under("/proc/mounts"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string source, mountPoint, type;
    // Only /dev/ sources are reported. A device mounted several times appears once, under the
    // first mount point listed.
    if (!(fields >> source >> mountPoint >> type) || source.rfind("/dev/", 0) != 0) continue;
    if (!seen.insert(source).second) continue;
    mountPoint = unescapeMount(mountPoint);
    const std::string bsdName = fs::path(source).filename().string();
    json item = {{"_name", mountPoint == "/" ? std::string("Root") : fs::path(mountPoint).filename().string()},
                 {"bsd_name", bsdName},
                 {"file_system", type},
                 {"mount_point", mountPoint}};
    struct statvfs st{};
    // Sizes come from statvfs on the mount point under the root and are left out when the call
    // fails. Free space uses f_bavail, the blocks available to unprivileged users.
    if (::statvfs(under(mountPoint).c_str(), &st) == 0) {
      item["size_in_bytes"] = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
      item["free_space_in_bytes"] = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // A partition's disk is the folder above it in sysfs.
    std::error_code ec;
    // The block entry resolves into the device tree. A partition has a "partition" file, and its
    // disk is the parent folder (.../sda/sda1 gives .../sda).
    fs::path block = fs::canonical(under("/sys/class/block") / bsdName, ec);
    if (!ec && fs::exists(block / "partition")) block = block.parent_path();
    json drive = json::object();
    // When resolving failed, the drive is named by its bsd name, and the internal and medium
    // fields are omitted.
    drive["device_name"] = ec ? bsdName : readText(block / "device" / "model").value_or(block.filename().string());
    if (!ec) {
      // A missing removable or rotational file counts as "0", giving an internal disk and "ssd".
      drive["is_internal_disk"] = readText(block / "removable").value_or("0") == "1" ? "no" : "yes";
      drive["medium_type"] = readText(block / "queue" / "rotational").value_or("0") == "1" ? "rotational" : "ssd";
    }
    item["physical_drive"] = drive;
    items.push_back(item);
  }
  return items;
}

// The table's order is the order listed by -listDataTypes and the order of the default report.
const std::vector<std::pair<std::string, json (*)()>>& dataTypes() {
  static const std::vector<std::pair<std::string, json (*)()>> kTypes = {
      {"SPHardwareDataType", hardwareItems},
      {"SPStorageDataType", storageItems},
      {"SPDisplaysDataType", displaysItems},
  };
  return kTypes;
}

void printText(const json& reports) {
  for (const auto& report : reports) {
    std::cout << report["_dataType"].get<std::string>() << ":\n\n";
    for (const auto& item : report["_items"]) {
      std::cout << "    " << item.value("_name", std::string("?")) << ":\n";
      for (const auto& [key, value] : item.items())
        if (key != "_name") std::cout << "      " << key << ": " << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
      std::cout << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The root must be set before any reader runs, since every path goes through under().
  gRoot = lv::setting("LUMIVANE_ROOT", "/");
  bool xml = false;
  int detailLevel = 1;
  std::vector<std::string> asked;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-xml") {
      xml = true;
    } else if (arg == "-listDataTypes") {
      std::cout << "Available Datatypes:\n";
      for (const auto& [name, _] : dataTypes()) std::cout << name << "\n";
      return 0;
    } else if (arg == "-detailLevel" && i + 1 < argc) {
      const std::string level = argv[++i];
      // Any level other than mini or full means 1. The level is only echoed in "_detailLevel" and
      // does not change the items. A trailing -detailLevel with no value falls through to the
      // unknown-option error.
      detailLevel = level == "mini" ? 0 : level == "full" ? 2 : 1;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "system_profiler: unknown option %s\n", arg.c_str());
      return 1;
    } else {
      asked.push_back(arg);
    }
  }
  // With no types named, every type in the table is reported, in table order.
  if (asked.empty())
    for (const auto& [name, _] : dataTypes()) asked.push_back(name);

  json reports = json::array();
  for (const auto& name : asked) {
    const auto it = std::find_if(dataTypes().begin(), dataTypes().end(),
                                 [&](const auto& t) { return t.first == name; });
    // Unknown names are skipped. A name given twice is reported twice.
    if (it == dataTypes().end()) continue;
    reports.push_back({{"_dataType", name}, {"_detailLevel", detailLevel}, {"_items", it->second()}});
  }
  if (!xml) {
    printText(reports);
    return 0;
  }
  const auto text = lv::plist::toXml(reports);
  if (!text) {
    std::fprintf(stderr, "system_profiler: could not write the report\n");
    return 1;
  }
  std::cout << *text;
  // A failed write to standard output turns into exit status 1.
  return std::cout.good() ? 0 : 1;
}
