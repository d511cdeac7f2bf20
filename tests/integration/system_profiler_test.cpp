#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/validation/HardwareInfo.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using lv::test::TempRoot;

// A Linux machine in a folder: DRM cards over PCI and a SoC, block devices, /proc files.
class FixtureMachine {
 public:
  // Lays down everything except the discrete card, which addDiscreteCard adds later, so one
  // machine can be measured both without and with it.
  explicit FixtureMachine(const TempRoot& root) : root_(root) {
    // Only 8086/3e9b and 10de/1f06 are named here, so the 0x1002/0x5159 card has no entry and the
    // test expects a model built from its raw ids.
    root.write("/usr/share/misc/pci.ids",
               "# fixture\n8086  Intel Corporation\n\t3e9b  CoffeeLake-H GT2 [UHD Graphics 630]\n"
               "10de  NVIDIA Corporation\n\t1f06  TU106 [GeForce RTX 2060 SUPER]\n"
               "C 03  Display controller\n");
    // Integrated: straight on the root bus.
    pciDevice("/sys/devices/pci0000:00/0000:00:02.0", "0x8086", "0x3e9b", false, "i915");
    // The link sits in /sys/class/drm/card0, so three "../" climb to /sys and the rest resolves to
    // the PCI device folder.
    card("card0", "../../../devices/pci0000:00/0000:00:02.0");
    // Only eDP-1 is connected, so spdisplays_ndrvs is expected to hold eDP-1 alone.
    root.write("/sys/class/drm/card0/card0-eDP-1/status", "connected\n");
    root.write("/sys/class/drm/card0/card0-DP-1/status", "disconnected\n");
    // A plain PCI card behind a bridge, and the SoC's own graphics.
    pciDevice("/sys/devices/pci0000:00/0000:00:1e.0/0000:05:00.0", "0x1002", "0x5159", false, "radeon");
    // The name card10 sorts before card2 as a string but after it as a number, and the test
    // expects it last.
    card("card10", "../../../devices/pci0000:00/0000:00:1e.0/0000:05:00.0");
    root.write("/sys/devices/platform/soc/gpu/uevent", "DRIVER=vc4\n");
    // From /sys/devices/platform/soc/gpu, four "../" reach /sys, and the link resolves to the vc4
    // driver folder created on the next line.
    link("/sys/devices/platform/soc/gpu/driver", "../../../../bus/platform/drivers/vc4");
    fs::create_directories(root / "/sys/bus/platform/drivers/vc4");
    card("card2", "../../../devices/platform/soc/gpu");
    // Neither entry is a card, and the test expects exactly four display items, so both must be
    // skipped.
    root.write("/sys/class/drm/renderD128/dev", "226:128\n");
    root.write("/sys/class/drm/version", "drm 1.1.0\n");

    // MemTotal is expected to read back as "16 GB". MemFree is a very different figure that must
    // not be used.
    root.write("/proc/meminfo", "MemTotal:       16384000 kB\nMemFree: 1 kB\n");
    // Two processor blocks give number_processors 2, and cpu_type comes from the model name.
    root.write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Fixture CPU @ 3GHz\n\nprocessor\t: 1\nmodel name\t: Fixture CPU @ 3GHz\n");
    root.write("/sys/class/dmi/id/product_name", "Fixture Book 14\n");
    // The 32 hex digits are expected upper-cased and split 8-4-4-4-12, giving
    // 01234567-89AB-CDEF-0123-456789ABCDEF.
    root.write("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    // vda1 is mounted twice and proc is not a device, yet only two storage items are expected.
    // "\040" is the mounts-file escape for a space, so the mount point reads "/media/USB Stick".
    root.write("/proc/mounts",
               "/dev/vda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/vda1 /srv ext4 rw 0 0\n"
               "/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\n");
    // The partition file marks vda1 as a partition, while model, removable and rotational sit on
    // the parent disk. removable 0 is expected as internal and rotational 1 as "rotational"; sdb's
    // 1 and 0 are expected as external and "ssd".
    root.write("/sys/devices/virtual/block/vda/vda1/partition", "1\n");
    root.write("/sys/devices/virtual/block/vda/device/model", "QEMU HARDDISK\n");
    root.write("/sys/devices/virtual/block/vda/removable", "0\n");
    root.write("/sys/devices/virtual/block/vda/queue/rotational", "1\n");
    root.write("/sys/devices/virtual/block/sdb/sdb1/partition", "1\n");
    root.write("/sys/devices/virtual/block/sdb/device/model", "Flash Disk\n");
    root.write("/sys/devices/virtual/block/sdb/removable", "1\n");
    root.write("/sys/devices/virtual/block/sdb/queue/rotational", "0\n");
    // From /sys/class/block, two "../" reach /sys, so the link resolves to the partition folder.
    link("/sys/class/block/vda1", "../../devices/virtual/block/vda/vda1");
    link("/sys/class/block/sdb1", "../../devices/virtual/block/sdb/sdb1");
  }

  // A discrete card in a PCI Express slot.
  void addDiscreteCard() {
    // Only this card gets current_link_speed, and only it is expected as spdisplays_pcie_device.
    pciDevice("/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0", "0x10de", "0x1f06", true, "nouveau");
    card("card1", "../../../devices/pci0000:00/0000:00:01.0/0000:01:00.0");
  }

 private:
  // The depth is the number of slashes in dir. For "/sys/devices/pci0000:00/0000:00:02.0" it is 4,
  // so "../../../../" climbs from the device folder to the root before descending to
  // sys/bus/pci/drivers/<driver>.
  void pciDevice(const std::string& dir, const char* vendor, const char* device, bool pcie, const char* driver) {
    root_.write(dir + "/vendor", std::string(vendor) + "\n");
    root_.write(dir + "/device", std::string(device) + "\n");
    root_.write(dir + "/revision", "0x02\n");
    root_.write(dir + "/class", "0x030000\n");
    if (pcie) root_.write(dir + "/current_link_speed", "8.0 GT/s PCIe\n");
    // The driver folder is created so the relative driver link resolves to an existing directory.
    fs::create_directories(root_ / ("/sys/bus/pci/drivers/" + std::string(driver)));
    const int depth = static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    fs::create_directory_symlink(up + "sys/bus/pci/drivers/" + driver, root_ / (dir + "/driver"));
  }
  // The target is relative to /sys/class/drm/<name>, which is why callers climb three levels to
  // /sys.
  void card(const std::string& name, const std::string& deviceTarget) {
    fs::create_directories(root_ / ("/sys/class/drm/" + name));
    fs::create_directory_symlink(deviceTarget, root_ / ("/sys/class/drm/" + name + "/device"));
  }
  // Creates the parent folders first, because the symlink call needs them to exist; the target is
  // relative to the link's folder.
  void link(const std::string& at, const std::string& target) {
    fs::create_directories((root_ / at).parent_path());
    fs::create_directory_symlink(target, root_ / at);
  }
  // Only a reference is held, so the TempRoot must outlive the fixture.
  const TempRoot& root_;
};

lv::ProcessResult profiler(const TempRoot& root, const std::vector<std::string>& args) {
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.extraEnvironment["LUMIVANE_ROOT"] = root.path().string();
  options.captureStderr = true;
  return runner.run(lv::test::builtProgram("tools/standins/system_profiler").string(), args, options);
}

// Returns the _items of the first report with that _dataType, or JSON null when there is none.
json itemsOf(const json& reports, const std::string& dataType) {
  for (const auto& r : reports)
    if (r["_dataType"] == dataType) return r["_items"];
  return nullptr;
}

TEST(SystemProfilerStandIn, ReportParsesBackWithLinuxFacts) {
  TempRoot root;
  FixtureMachine machine(root);
  machine.addDiscreteCard();
  const auto result = profiler(root, {"SPHardwareDataType", "SPStorageDataType", "SPDisplaysDataType", "-xml"});
  ASSERT_TRUE(result.started);
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  const auto reports = lv::Singleton::objectFromData(result.output);
  ASSERT_TRUE(reports.has_value()) << result.output;
  ASSERT_TRUE(reports->is_array());
  // One report per requested type, in the order requested, with -xml last.
  ASSERT_EQ(reports->size(), 3u);
  EXPECT_EQ((*reports)[0]["_dataType"], "SPHardwareDataType");
  EXPECT_EQ((*reports)[1]["_dataType"], "SPStorageDataType");
  EXPECT_EQ((*reports)[2]["_dataType"], "SPDisplaysDataType");

  const json hardware = itemsOf(*reports, "SPHardwareDataType");
  ASSERT_EQ(hardware.size(), 1u);
  EXPECT_EQ(hardware[0]["machine_model"], "Fixture Book 14");
  EXPECT_EQ(hardware[0]["physical_memory"], "16 GB");
  EXPECT_EQ(hardware[0]["number_processors"], 2);
  EXPECT_EQ(hardware[0]["cpu_type"], "Fixture CPU @ 3GHz");
  EXPECT_EQ(hardware[0]["platform_UUID"], "01234567-89AB-CDEF-0123-456789ABCDEF");

  // Cards in number order; connectors only when connected; names from the id database.
  const json displays = itemsOf(*reports, "SPDisplaysDataType");
  // Expected order is card0, card1, card2, then card10, which is numeric order.
  ASSERT_EQ(displays.size(), 4u) << displays.dump(2);
  EXPECT_EQ(displays[0]["sppci_model"], "CoffeeLake-H GT2 [UHD Graphics 630]");
  EXPECT_EQ(displays[0]["spdisplays_vendor"], "Intel Corporation");
  EXPECT_EQ(displays[0]["spdisplays_device-id"], "0x3e9b");
  EXPECT_EQ(displays[0]["sppci_bus"], "spdisplays_builtin");
  EXPECT_EQ(displays[0]["spdisplays_driver"], "i915");
  EXPECT_EQ(displays[0]["spdisplays_ndrvs"], json::array({{{"_name", "eDP-1"}}}));
  EXPECT_EQ(displays[1]["sppci_model"], "TU106 [GeForce RTX 2060 SUPER]");
  EXPECT_EQ(displays[1]["sppci_bus"], "spdisplays_pcie_device");
  EXPECT_EQ(displays[2]["sppci_bus"], "spdisplays_builtin");  // the SoC's
  // The SoC device has no vendor or device files. Its model is expected as its driver name, and it
  // has no device-id key.
  EXPECT_EQ(displays[2]["sppci_model"], "vc4");
  EXPECT_FALSE(displays[2].contains("spdisplays_device-id"));
  EXPECT_EQ(displays[3]["sppci_bus"], "sppci_pci_device");
  EXPECT_EQ(displays[3]["sppci_model"], "0x1002 GPU 0x5159");
  for (const auto& gpu : displays) EXPECT_EQ(gpu["sppci_device_type"], "spdisplays_gpu");

  // One item per block device, each with its drive.
  const json storage = itemsOf(*reports, "SPStorageDataType");
  // Only "/" and the USB stick are expected; the /srv mount of the same partition and the proc
  // entry are not.
  ASSERT_EQ(storage.size(), 2u) << storage.dump(2);
  EXPECT_EQ(storage[0]["mount_point"], "/");
  EXPECT_EQ(storage[0]["physical_drive"]["device_name"], "QEMU HARDDISK");
  EXPECT_EQ(storage[0]["physical_drive"]["is_internal_disk"], "yes");
  EXPECT_EQ(storage[0]["physical_drive"]["medium_type"], "rotational");
  EXPECT_EQ(storage[1]["mount_point"], "/media/USB Stick");
  EXPECT_EQ(storage[1]["_name"], "USB Stick");
  EXPECT_EQ(storage[1]["physical_drive"]["is_internal_disk"], "no");
  EXPECT_EQ(storage[1]["physical_drive"]["medium_type"], "ssd");
}

TEST(SystemProfilerStandIn, ArgumentsAndExitCodes) {
  TempRoot root;
  FixtureMachine machine(root);
  // Only what was asked, in the order asked; unknown types are left out.
  auto result = profiler(root, {"-xml", "SPDisplaysDataType", "SPNoSuchDataType", "SPHardwareDataType"});
  ASSERT_EQ(result.exitStatus, 0);
  const auto reports = lv::plist::parse(result.output);
  ASSERT_TRUE(reports.has_value());
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0]["_dataType"], "SPDisplaysDataType");
  EXPECT_EQ((*reports)[1]["_dataType"], "SPHardwareDataType");

  result = profiler(root, {"-listDataTypes"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("SPDisplaysDataType"), std::string::npos);

  result = profiler(root, {"SPDisplaysDataType"});  // text form
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("SPDisplaysDataType:"), std::string::npos);
  // The text form must not parse as a property list.
  EXPECT_FALSE(lv::plist::parse(result.output).has_value());

  result = profiler(root, {"-bogus"});
  // An unknown option exits with 1 and names the option on stderr.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.errorOutput.find("-bogus"), std::string::npos);
}

// With no FixtureMachine the root is empty, and each report is still expected to carry an empty
// array rather than null.
TEST(SystemProfilerStandIn, EmptyMachineGivesEmptyItems) {
  TempRoot root;
  const auto result = profiler(root, {"SPStorageDataType", "SPDisplaysDataType", "-xml"});
  ASSERT_EQ(result.exitStatus, 0);
  const auto reports = lv::plist::parse(result.output);
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(itemsOf(*reports, "SPStorageDataType"), json::array());
  EXPECT_EQ(itemsOf(*reports, "SPDisplaysDataType"), json::array());
}

class ScopedSetting {
 public:
  // The name pointer is kept as is, so it must outlive the object; string literals are used here.
  // Overwriting is on, and the destructor removes the variable whatever it held before.
  ScopedSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedSetting() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(HardwareMeasurement, GraphicsVerdictFromTheStandInReport) {
  const ScopedSetting tool("LUMIVANE_SYSTEM_PROFILER_TOOL",
                           lv::test::builtProgram("tools/standins/system_profiler").string());
  TempRoot root;
  FixtureMachine machine(root);
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
  const auto measure = [&] {
    // Each measurement builds a new Singleton from the same paths, with the other four members
    // null.
    return lv::Singleton({paths, nullptr, nullptr, nullptr, nullptr}).getHardwareData();
  };
  // Built-in, SoC and plain PCI graphics only.
  EXPECT_EQ(measure()["gpu_is_external"], false);
  machine.addDiscreteCard();
  EXPECT_EQ(measure()["gpu_is_external"], true);
}

TEST(HardwareMeasurement, ToolThatCannotStartLeavesGraphicsFalse) {
  // The tool cannot start, yet ram must still be positive, so the rest of the hardware data is
  // expected despite the failed run.
  const ScopedSetting tool("LUMIVANE_SYSTEM_PROFILER_TOOL", "/nonexistent/system_profiler");
  TempRoot root;
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
  const json data = lv::Singleton({paths, nullptr, nullptr, nullptr, nullptr}).getHardwareData();
  EXPECT_EQ(data["gpu_is_external"], false);
  EXPECT_GT(data["ram"].get<std::int64_t>(), 0);
}

}  // namespace
