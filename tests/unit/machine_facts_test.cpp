#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/MachineFacts.h"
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

TEST(MachineFacts, SystemCallFactsAreThere) {
  LinuxMachineFacts facts;
  const auto memory = facts.physicalMemoryBytes();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(*memory, 16u * 1024 * 1024);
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
