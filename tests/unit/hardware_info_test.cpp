/*
 * Tests for the hardware report. They pin machine facts and stub the profiler tool and helper
 * channel. The os-architecture value comes from an admin flag and the machine name. Memory is
 * reported in whole mebibytes, and the external-GPU verdict is read from a property-list report.
 * Measurements are taken once per instance. A complete override file replaces them, while an
 * incomplete one is ignored. The marketing name is asked of the helper. Stored values are read as
 * numbers and flags. Concurrent first callers share one instance.
 */
#include <atomic>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/validation/HardwareInfo.h"
#include "platform/PropertyList.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "platform/linux/LinuxMachineFacts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using lv::test::TempRoot;

// Real Linux facts, except the ones a test pins.
class PinnedFacts : public lv::LinuxMachineFacts {
 public:
  using LinuxMachineFacts::LinuxMachineFacts;
  // When a field is empty, the base class's real value is used. memoryFails wins over memory and
  // makes the reading fail.
  std::optional<std::uint64_t> memory;
  std::optional<std::string> machine;
  bool memoryFails = false;
  std::optional<std::uint64_t> physicalMemoryBytes() const override {
    if (memoryFails) return std::nullopt;
    return memory ? memory : LinuxMachineFacts::physicalMemoryBytes();
  }
  std::optional<std::string> kernelMachine() const override {
    return machine ? machine : LinuxMachineFacts::kernelMachine();
  }
};

// Hands back a prepared report and remembers how it was asked for.
class ReportRunner : public lv::ProcessRunner {
 public:
  // Returns a started, successful run with the prepared report as output, whatever tool is asked
  // for. The call count is atomic because the shared-instance test may call from several threads.
  explicit ReportRunner(std::string report) : report_(std::move(report)) {}
  lv::ProcessResult run(const std::string& tool, const std::vector<std::string>& args,
                        const lv::ProcessOptions&) override {
    ++calls;
    lastTool = tool;
    lastArgs = args;
    lv::ProcessResult r;
    r.started = true;
    r.exitStatus = 0;
    r.output = report_;
    return r;
  }
  std::atomic<int> calls{0};
  std::string lastTool;
  std::vector<std::string> lastArgs;

 private:
  std::string report_;
};

class RecordingHelper : public lv::HelperChannel {
 public:
  std::optional<std::string> reply;
  std::vector<std::string> requests;
  // With no prepared reply, retval is left untouched and nullopt is returned, which stands for the
  // helper not answering.
  std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval) override {
    requests.push_back(request);
    if (reply) retval = 0;
    return reply;
  }
};

class HardwareInfoTest : public ::testing::Test {
 protected:
  std::shared_ptr<lv::Paths> paths() {
    // Paths are rooted in the temporary directory, with the console user fixed, so nothing outside
    // it is read.
    return std::make_shared<lv::Paths>(root_.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
  }
  void writeAdminFlag(const json& value) {
    fs::create_directories(root_ / "/Library/Preferences");
    ASSERT_TRUE(lv::plist::writeFileAtomically(root_ / "/Library/Preferences/com.lumivane.admin.plist",
                                               {{"flags", {{"use-new-os-arch-options", value}}}}));
  }
  void writeOverride(const json& value) {
    fs::create_directories(root_ / "/Library/Application Support/Lumivane");
    ASSERT_TRUE(lv::plist::writeFileAtomically(
        root_ / "/Library/Application Support/Lumivane/hardware.plist", value));
  }
  // Each call builds a fresh runner, so runner_ always describes the latest instance. facts_ is
  // shared across calls, so values a test pins carry over.
  std::unique_ptr<lv::Singleton> make(const std::string& report = "",
                                      lv::HelperChannel* helper = nullptr) {
    runner_ = std::make_shared<ReportRunner>(report);
    auto p = paths();
    return std::make_unique<lv::Singleton>(lv::Singleton::Dependencies{
        p, std::make_shared<lv::Utilities>(p, nullptr), runner_, facts_, helper});
  }

  TempRoot root_;
  std::shared_ptr<PinnedFacts> facts_ = std::make_shared<PinnedFacts>(root_.path());
  std::shared_ptr<ReportRunner> runner_;
};

struct ArchitectureCase {
  std::optional<json> option;  // nothing: not in the admin file
  std::string machine;
  json expected;
};

// In these cases, a flag whose integer reading is nonzero gives a name: "ARM64" for arm64 and
// armv7l, and "X64" for x86_64. An absent flag, or one reading as 0, gives the number 1. For
// example, " 7 cores" reads as 7 and gives X64, while the text "true" reads as 0 and gives 1.
TEST_F(HardwareInfoTest, ArchitectureOptionTable) {
  const ArchitectureCase cases[] = {
      {std::nullopt, "arm64", 1},  // the number, not text
      {json("1"), "arm64", "ARM64"},
      {json("1"), "armv7l", "ARM64"},
      {json("1"), "x86_64", "X64"},
      {json(1), "x86_64", "X64"},
      {json(true), "arm64", "ARM64"},  // stored flags read as "1"
      {json("2"), "x86_64", "X64"},
      {json(" 7 cores"), "x86_64", "X64"},  // leading digits count
      {json("-1"), "x86_64", "X64"},
      {json("0"), "arm64", 1},
      {json(false), "arm64", 1},
      {json("true"), "arm64", 1},  // not a number
      {json("yes"), "x86_64", 1},
      {json(""), "x86_64", 1},
      {json("ARM64"), "arm64", 1},
  };
  for (const auto& c : cases) {
    // Earlier rows may have written the file, so absent rows delete it to start clean.
    if (c.option)
      writeAdminFlag(*c.option);
    else
      fs::remove(root_ / "/Library/Preferences/com.lumivane.admin.plist");
    facts_->machine = c.machine;
    const json info = make()->getHardwareInfo();
    EXPECT_EQ(info["os-architecture"], c.expected) << (c.option ? c.option->dump() : "absent") << " " << c.machine;
  }
}

// These lines go to the system log, so they are recorded at the info level; the
// architecture reads as its value, not as JSON.
TEST_F(HardwareInfoTest, SystemLogLinesAreRecordedAtInfo) {
  // The report "garbage" cannot be parsed, so both the conversion error and the architecture line
  // appear at info level. The architecture is printed as text X64 or the number 1, with no JSON
  // quotes.
  const std::pair<std::optional<json>, std::string> cases[] = {
      {json("1"), "[info] Pricess architecture: X64\n"},
      {std::nullopt, "[info] Pricess architecture: 1\n"},
  };
  facts_->machine = "x86_64";
  for (const auto& [option, line] : cases) {
    if (option)
      writeAdminFlag(*option);
    else
      fs::remove(root_ / "/Library/Preferences/com.lumivane.admin.plist");
    lv::test::LogCapture capture(spdlog::level::info);
    make("garbage")->getHardwareInfo();
    EXPECT_TRUE(capture.contains(line)) << capture.text();
    EXPECT_TRUE(capture.contains("[info] Error while plist to object conversion: ")) << capture.text();
  }
}

// 16 << 30 bytes divided by 1048576 gives 16384. Adding one byte less than a further MiB still
// gives 16384. Anything under 1 MiB gives 0, and a failed reading also gives 0.
TEST_F(HardwareInfoTest, MemoryInWholeMebibytes) {
  facts_->memory = 16ull << 30;
  EXPECT_EQ(make()->getHardwareData()["ram"], 16384);
  facts_->memory = (16ull << 30) + (1ull << 20) - 1;  // rounds toward zero
  EXPECT_EQ(make()->getHardwareData()["ram"], 16384);
  facts_->memory = (1ull << 20) - 1;
  EXPECT_EQ(make()->getHardwareData()["ram"], 0);
  facts_->memoryFails = true;
  EXPECT_EQ(make()->getHardwareData()["ram"], 0);
}

// Builds a profiler-style array whose storage section comes before the displays section, so the
// parser must find the display items by data type rather than position.
std::string report(const json& displayItems, const json& otherItems = json::array()) {
  const json reports = json::array({
      {{"_dataType", "SPStorageDataType"}, {"_items", otherItems}},
      {{"_dataType", "SPDisplaysDataType"}, {"_items", displayItems}},
  });
  return lv::plist::toXml(reports).value();
}

struct GpuCase {
  const char* what;
  std::string report;
  bool external;
};

// The built-in and plain-PCI buses count as internal. A PCI Express bus counts as external when it
// has a device id or the gpu device type. An entry with a device id but no bus is also judged
// external. A display device type is never a GPU. Once a true verdict is reached, a later internal
// entry does not clear it. Output that is malformed or empty gives false.
TEST_F(HardwareInfoTest, GraphicsVerdictTable) {
  const json builtin = {{"spdisplays_device-id", "0x3e9b"}, {"sppci_bus", "spdisplays_builtin"}};
  const json plainPci = {{"sppci_device_type", "spdisplays_gpu"}, {"sppci_bus", "sppci_pci_device"}};
  const json pcie = {{"spdisplays_device-id", "0x1f06"}, {"sppci_bus", "spdisplays_pcie_device"}};
  const json typedPcie = {{"sppci_device_type", "spdisplays_gpu"}, {"sppci_bus", "spdisplays_pcie_device"}};
  const json noBus = {{"spdisplays_device-id", "0x0001"}};
  const json notGpu = {{"sppci_device_type", "spdisplays_display"}, {"sppci_bus", "spdisplays_pcie_device"}};
  json drive = pcie;
  drive["physical_drive"] = {{"device_name", "disk"}};

  const GpuCase cases[] = {
      {"built-in only", report(json::array({builtin})), false},
      {"plain PCI only", report(json::array({plainPci})), false},
      {"PCI Express card", report(json::array({builtin, pcie})), true},
      {"known by device type", report(json::array({typedPcie})), true},
      {"a GPU without bus is neither", report(json::array({noBus})), true},
      {"not a GPU", report(json::array({notGpu})), false},
      {"drives are skipped", report(json::array(), json::array({drive})), false},
      {"first verdict true stays", report(json::array({pcie, builtin})), true},
      {"not a property list", "garbage", false},
      {"not an array", lv::plist::toXml(json::object({{"_items", json::array({pcie})}})).value(), false},
      {"items not an array", lv::plist::toXml(json::array({{{"_items", "x"}}})).value(), false},
      {"empty output", "", false},
  };
  for (const auto& c : cases) {
    const json info = make(c.report)->getHardwareData();
    EXPECT_EQ(info["gpu_is_external"], c.external) << c.what;
  }
  // The tool is asked directly, never through a shell.
  EXPECT_EQ(runner_->lastTool, "/usr/sbin/system_profiler");
  EXPECT_EQ(runner_->lastArgs,
            (std::vector<std::string>{"SPHardwareDataType", "SPStorageDataType", "SPDisplaysDataType", "-xml"}));
}

// Two reads return the same three keys, and the runner was called only once, so the second read
// was served from memory.
TEST_F(HardwareInfoTest, MeasuredOnceAndServedFromMemory) {
  auto hardware = make(report(json::array({{{"spdisplays_device-id", "1"}, {"sppci_bus", "x"}}})));
  const json first = hardware->getHardwareData();
  const json second = hardware->getHardwareData();
  EXPECT_EQ(first, second);
  EXPECT_EQ(runner_->calls.load(), 1);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_TRUE(first.contains("gpu_is_external") && first.contains("ram") && first.contains("os-architecture"));
}

// Every key in the file is kept, including unknown ones such as "extra", and os-architecture is
// added. Turning the flag to "0" later changes only that key, to 1.
TEST_F(HardwareInfoTest, CompleteOverrideFileReplacesMeasuredData) {
  writeAdminFlag("1");
  facts_->machine = "arm64";
  const json override = {{"ram", 4096}, {"gpu_is_external", true}, {"os_version", "14.2"},
                         {"os_name", "macOS"}, {"device_type", "laptop"}, {"extra", "kept"}};
  writeOverride(override);
  auto hardware = make();
  json expected = override;
  expected["os-architecture"] = "ARM64";
  EXPECT_EQ(hardware->getHardwareData(), expected);

  // The architecture is worked out again on every use; the rest is the file as it is now.
  writeAdminFlag("0");
  EXPECT_EQ(hardware->getHardwareData()["os-architecture"], 1);
}

// Removing any one of the five required keys makes the whole file ignored. The measured 8 GiB then
// shows as 8192, and os_name is missing. A file whose top level is an array is ignored the same
// way.
TEST_F(HardwareInfoTest, OverrideLackingAnyKeyIsIgnoredEntirely) {
  const json complete = {{"ram", 4096}, {"gpu_is_external", true}, {"os_version", "14.2"},
                         {"os_name", "macOS"}, {"device_type", "laptop"}};
  facts_->memory = 8ull << 30;
  auto hardware = make();
  for (const auto& [key, _] : complete.items()) {
    json partial = complete;
    partial.erase(key);
    writeOverride(partial);
    const json data = hardware->getHardwareData();
    EXPECT_EQ(data["ram"], 8192) << "without " << key;
    EXPECT_FALSE(data.contains("os_name")) << "without " << key;
  }
  writeOverride(json::array({complete}));  // not a dictionary
  EXPECT_EQ(hardware->getHardwareData()["ram"], 8192);
}

// The reply is trimmed of surrounding spaces and newlines. The request is JSON that names only the
// operation. An unanswered helper, or no helper at all, gives an empty name.
TEST_F(HardwareInfoTest, MarketingNameIsTheHelpersNamedOperation) {
  RecordingHelper helper;
  helper.reply = "\n  Sonoma \n\n";
  auto hardware = make("", &helper);
  EXPECT_EQ(hardware->osMarketingName(), "Sonoma");
  ASSERT_EQ(helper.requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(helper.requests[0]), nlohmann::json({{"command", "os_marketing_name"}}));
  helper.reply.reset();
  EXPECT_EQ(hardware->osMarketingName(), "");
  EXPECT_EQ(make()->osMarketingName(), "");
}

struct ValueCase {
  json value;
  std::int64_t integer;
  bool flag;
};

// The rows show the conversion rules. Integer readings take leading digits after whitespace and
// keep a sign. Booleans read as 1 or 0, and doubles truncate, so 2.9 gives 2. Flags are true for
// nonzero numbers and for the strings "YES" and "true", but false for "no" and "000". Arrays,
// objects and null throw invalid_argument for both readings.
TEST(StoredValues, ReadAsNumbersAndFlagsTheWayTheSystemDoes) {
  const ValueCase cases[] = {
      {json(16384), 16384, true}, {json("16384"), 16384, true}, {json(" 42abc"), 42, true},
      {json("-5"), -5, true},     {json("abc"), 0, false},      {json(""), 0, false},
      {json(true), 1, true},      {json(false), 0, false},      {json(2.9), 2, true},
      {json("YES"), 0, true},     {json("true"), 0, true},      {json("no"), 0, false},
      {json("007"), 7, true},     {json("000"), 0, false},      {json(0), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lv::integerValueOf(c.value, "v"), c.integer) << c.value.dump();
    EXPECT_EQ(lv::boolValueOf(c.value, "v"), c.flag) << c.value.dump();
  }
  for (const json& wrong : {json::array({1}), json::object({{"a", 1}}), json(nullptr)}) {
    EXPECT_THROW(lv::integerValueOf(wrong, "ram"), std::invalid_argument) << wrong.dump();
    EXPECT_THROW(lv::boolValueOf(wrong, "gpu"), std::invalid_argument) << wrong.dump();
  }
}

// The dependencies must be provided before the first call to sharedInstance. Eight threads race
// that first call, and all of them get one address while the runner is called once.
TEST(SharedHardwareInfo, ConcurrentFirstCallersShareOneMeasurement) {
  TempRoot root;
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
  auto runner = std::make_shared<ReportRunner>("");
  lv::Singleton::provideSharedDependencies(
      {paths, std::make_shared<lv::Utilities>(paths, nullptr), runner,
       std::make_shared<lv::LinuxMachineFacts>(root.path()), nullptr});

  std::vector<std::thread> threads;
  std::vector<lv::Singleton*> seen(8, nullptr);
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &lv::Singleton::sharedInstance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<lv::Singleton*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(runner->calls.load(), 1);
}

}  // namespace
