#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/LinuxMachineFacts.h"
#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace {

using lv::LinuxMachineFacts;
using lv::MachineFacts;
using lv::machine_facts::canonicalUuid;
using lv::machine_facts::sambaWorkgroup;

struct UuidCase {
  const char* input;
  std::optional<std::string> expected;
};

TEST(MachineFacts, CanonicalUuidForm) {
  const UuidCase cases[] = {
      {"4c4c4544-0038-3510-8052-b4c04f4e4d32\n", "4C4C4544-0038-3510-8052-B4C04F4E4D32"},
      {"0123456789abcdef0123456789abcdef\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"  0123456789ABCDEF0123456789ABCDEF  ", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},  // firmware placeholder
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", std::nullopt},
      {"0123456789abcdef0123456789abcde", std::nullopt},    // 31 digits
      {"0123456789abcdef0123456789abcdef0", std::nullopt},  // 33 digits
      {"0123456789abcdef0123456789abcdeg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalUuid(c.input), c.expected) << c.input;
}

struct WorkgroupCase {
  const char* conf;
  std::optional<std::string> expected;
};

TEST(MachineFacts, SambaWorkgroupAsSambaReadsIt) {
  const WorkgroupCase cases[] = {
      {"[global]\n   workgroup = CAMPUS\n   server string = x\n", "CAMPUS"},
      {"[global]\n\tWork Group=Physics Lab\n", "Physics Lab"},             // case and blanks
      {"workgroup = EARLY\n[homes]\n", "EARLY"},                             // before any section
      {"[homes]\nworkgroup = NOTGLOBAL\n", std::nullopt},                   // other section only
      {"[global]\nworkgroup = A\n[printers]\nworkgroup = B\n", "A"},
      {"[global]\nworkgroup = A\n[ GLOBAL ]\nworkgroup = C\n", "C"},         // last one wins
      {"[global]\n# workgroup = COMMENTED\n; workgroup = ALSO\n", std::nullopt},
      {"[global]\nworkgroup = CONT\\\nINUED\n", "CONTINUED"},
      {"[global]\r\nworkgroup = DOS\r\n", "DOS"},
      {"[global]\nworkgroup =\n", std::nullopt},
      {"[global]\nworkgroups = NOPE\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sambaWorkgroup(c.conf), c.expected) << c.conf;
}

TEST(MachineFacts, MachineNamesAsAMacGivesThem) {
  EXPECT_EQ(lv::machine_facts::macMachineName("aarch64"), "arm64");
  EXPECT_EQ(lv::machine_facts::macMachineName("arm64"), "arm64");
  EXPECT_EQ(lv::machine_facts::macMachineName("x86_64"), "x86_64");
  EXPECT_EQ(lv::machine_facts::macMachineName("armv7l"), "armv7l");
}

TEST(MachineFacts, PlatformUuidPrefersFirmwareThenMachineId) {
  lv::test::TempRoot root;
  LinuxMachineFacts facts(root.path());
  EXPECT_EQ(facts.platformUuid(), std::nullopt);

  root.write("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  EXPECT_EQ(facts.platformUuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");

  // An unprogrammed firmware UUID does not hide the machine id.
  root.write("/sys/class/dmi/id/product_uuid", "00000000-0000-0000-0000-000000000000\n");
  EXPECT_EQ(facts.platformUuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");

  root.write("/sys/class/dmi/id/product_uuid", "4c4c4544-0038-3510-8052-b4c04f4e4d32\n");
  EXPECT_EQ(facts.platformUuid(), "4C4C4544-0038-3510-8052-B4C04F4E4D32");
}

TEST(MachineFacts, MalformedMachineIdGivesNothing) {
  lv::test::TempRoot root;
  LinuxMachineFacts facts(root.path());
  root.write("/etc/machine-id", "uninitialized\n");
  EXPECT_EQ(facts.platformUuid(), std::nullopt);
  root.write("/etc/machine-id", "01234567-89ab-cdef-0123-456789abcdef\n");  // not the file's form
  EXPECT_EQ(facts.platformUuid(), std::nullopt);
}

TEST(MachineFacts, ComputerNamePrefersPrettyHostName) {
  lv::test::TempRoot root;
  LinuxMachineFacts facts(root.path());
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(facts.computerName(), std::string(host));

  root.write("/etc/hostname", "lab-17\n");
  EXPECT_EQ(facts.computerName(), "lab-17");

  root.write("/etc/machine-info", "# set by hostnamectl\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Mac\\\"\"\n");
  EXPECT_EQ(facts.computerName(), "Ada's \"Mac\"");

  root.write("/etc/machine-info", "PRETTY_HOSTNAME=\n");
  EXPECT_EQ(facts.computerName(), "lab-17");
}

TEST(MachineFacts, HardwareModelAndWorkgroupFromFixtureRoot) {
  lv::test::TempRoot root;
  LinuxMachineFacts facts(root.path());
  EXPECT_EQ(facts.hardwareModel(), std::nullopt);
  EXPECT_EQ(facts.workgroup(MachineFacts::WorkgroupSource::Configuration), std::nullopt);

  root.write("/sys/class/dmi/id/product_name", "MacBookPro11,1\n");
  root.write("/etc/samba/smb.conf", "[global]\nworkgroup = CAMPUS\n");
  EXPECT_EQ(facts.hardwareModel(), "MacBookPro11,1");
  EXPECT_EQ(facts.workgroup(MachineFacts::WorkgroupSource::Configuration), "CAMPUS");
  // Linux keeps no announced workgroup apart from the configuration.
  EXPECT_EQ(facts.workgroup(MachineFacts::WorkgroupSource::NetworkState), std::nullopt);
}

// The memory the machine has installed: whole memory blocks, not what the kernel can use.
TEST(MachineFacts, InstalledMemoryFromTheMemoryBlocks) {
  struct Case {
    const char* blockSize;
    int blocks;
    std::uint64_t expected;
  } cases[] = {
      {"8000000\n", 192, 24ull << 30},  // 128 MiB blocks: 24 GiB, where usable memory is 24103 MiB
      {"80000000\n", 8, 16ull << 30},   // 2 GiB blocks
  };
  for (const auto& c : cases) {
    lv::test::TempRoot root;
    root.write("/sys/devices/system/memory/block_size_bytes", c.blockSize);
    root.write("/sys/devices/system/memory/auto_online_blocks", "online\n");
    std::filesystem::create_directories(root / "/sys/devices/system/memory/power");
    for (int i = 0; i < c.blocks; ++i)
      root.write("/sys/devices/system/memory/memory" + std::to_string(i * 2) + "/state", "online\n");
    EXPECT_EQ(LinuxMachineFacts(root.path()).physicalMemoryBytes(), c.expected) << c.blockSize;
  }
}

// Without memory blocks (or with an unreadable block size) the kernel's own total is the
// best there is: MemTotal of /proc/meminfo.
TEST(MachineFacts, MemoryWithoutBlocksIsTheKernelTotal) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
  ASSERT_TRUE(meminfo >> kib);
  lv::test::TempRoot bare, broken;
  broken.write("/sys/devices/system/memory/block_size_bytes", "not hex\n");
  broken.write("/sys/devices/system/memory/memory0/state", "online\n");
  EXPECT_EQ(LinuxMachineFacts(bare.path()).physicalMemoryBytes(), kib * 1024);
  EXPECT_EQ(LinuxMachineFacts(broken.path()).physicalMemoryBytes(), kib * 1024);
}

TEST(MachineFacts, DefaultRouteFromTheRoutingTable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* what;
    std::string rows;
    std::optional<std::string> expected;
  } cases[] = {
      {"one default route",
       "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins",
       "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "enp3s0"},
      {"a route that is down does not count",
       "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
      {"no default route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      {"damaged rows", "eth0\t00000000\n\tgarbage\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lv::machine_facts::defaultRouteInterface(header + c.rows), c.expected) << c.what;
  EXPECT_EQ(lv::machine_facts::defaultRouteInterface(""), std::nullopt);
}

// The live table agrees with what "ip route" says about this machine.
TEST(MachineFacts, DefaultRouteInterfaceOfThisMachine) {
  lv::PosixProcessRunner runner;
  const auto ip = runner.run("ip", {"-4", "route", "show", "default"});
  if (!ip.started || ip.exitStatus != 0) GTEST_SKIP() << "no ip tool here";
  std::optional<std::string> expected;
  std::istringstream words(ip.output);
  for (std::string word; words >> word;)
    if (word == "dev" && words >> word) {
      expected = word;
      break;
    }
  EXPECT_EQ(LinuxMachineFacts().defaultRouteInterface(), expected) << ip.output;
}

TEST(MachineFacts, SystemCallFactsAreThere) {
  LinuxMachineFacts facts;
  EXPECT_FALSE(facts.kernelMachine().value_or("").empty());
  EXPECT_EQ(facts.processUserShortName(), std::string(::getpwuid(::geteuid())->pw_name));

  const auto addresses = facts.interfaceAddresses();
  ASSERT_TRUE(addresses.has_value());
  bool loopback = false;
  for (const auto& a : *addresses)
    loopback = loopback || (a.family == lv::InterfaceAddress::Family::IPv4 && a.address == "127.0.0.1");
  EXPECT_TRUE(loopback);
}

TEST(MachineFacts, ReverseLookup) {
  LinuxMachineFacts facts;
  const auto loopback = facts.hostNameFor("127.0.0.1");
  EXPECT_TRUE(loopback.resolved);
  ASSERT_TRUE(loopback.hostName.has_value());
  EXPECT_FALSE(loopback.hostName->empty());

  // Not an address and not a name that resolves: nothing to look up.
  const auto bad = facts.hostNameFor("");
  EXPECT_FALSE(bad.resolved);
  EXPECT_EQ(bad.hostName, std::nullopt);
}

}  // namespace
