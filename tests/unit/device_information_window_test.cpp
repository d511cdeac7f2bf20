#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/windows/DeviceInformationWindow.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxMachineFacts.h"
#include "platform/RunLoop.h"
#include "support/LogCapture.h"
#include "support/RecordingFrontEnd.h"
#include "support/TempRoot.h"

namespace {

using nlohmann::json;
using lv::test::TempRoot;

constexpr const char* kError = "Error getting info";

// The window's sources over a fixture machine: real Linux facts read under a temporary root,
// the hardware data and the helper's answers as the test sets them.
struct Fixture {
  Fixture() {
    sources.hardwareData = [this] { return hardware; };
    sources.osMarketingName = [this] {
      ++asked;
      return commandOutput;
    };
    sources.institutionOwned = [this] { return svoruo; };
    sources.systemVersion = [this] { return productVersion; };
    sources.logonDomain = [this] { return domain; };
    sources.machineFacts = std::make_shared<lv::LinuxMachineFacts>(root.path());
  }
  lv::DeviceInformationWindow window(lv::DeviceInformationWindow::BackgroundRunner runner = {}) {
    return lv::DeviceInformationWindow(frontEnd, loop, std::move(runner), sources);
  }
  void model(const std::string& name) { root.write("/sys/class/dmi/id/product_name", name + "\n"); }

  TempRoot root;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::test::RecordingFrontEnd frontEnd;
  lv::DeviceInformationWindow::Sources sources;
  json hardware = json::object();
  std::string commandOutput;
  int asked = 0;  // how often the helper was asked for the marketing name
  std::optional<std::string> svoruo;
  std::optional<std::string> productVersion;
  std::string domain;
};

TEST(DeviceInformationWindow, MemoryInWholeGigabytes) {
  struct Case {
    json ram;
    std::string shown;
  };
  const Case cases[] = {{16 * 1024, "16 GB Memory"}, {16383, "15 GB Memory"}, {1023, "0 GB Memory"},
                        {"8192", "8 GB Memory"},   {nullptr, kError}};
  for (const auto& c : cases) {
    Fixture f;
    if (!c.ram.is_null()) f.hardware["ram"] = c.ram;
    EXPECT_EQ(f.window().ramValue(), c.shown) << c.ram;
  }
}

TEST(DeviceInformationWindow, GraphicsByItsBus) {
  struct Case {
    json external;
    std::string shown;
  };
  const Case cases[] = {{true, "Discrete GPU"}, {false, "Integrated GPU"}, {"YES", "Discrete GPU"}, {nullptr, kError}};
  for (const auto& c : cases) {
    Fixture f;
    if (!c.external.is_null()) f.hardware["gpu_is_external"] = c.external;
    EXPECT_EQ(f.window().gpuValue(), c.shown) << c.external;
  }
}

TEST(DeviceInformationWindow, DeviceTypeFromTheHardwareModel) {
  struct Case {
    std::optional<std::string> model;
    std::string type;
  };
  const Case cases[] = {{"MacBookPro18,3", "Laptop"}, {"MACBOOKAIR10,1", "Laptop"}, {"ThinkBook 14 G2", "Laptop"},
                        {"iMac21,1", "Desktop"},      {"Mac14,3", "Desktop"},        {std::nullopt, "Desktop"}};
  for (const auto& c : cases) {
    Fixture f;
    if (c.model) f.model(*c.model);
    EXPECT_EQ(f.window().deviceTypeValue(), c.type) << c.model.value_or("(unreadable)");
  }
  Fixture f;
  f.model("iMac21,1");
  f.hardware["device_type"] = "Laptop";
  EXPECT_EQ(f.window().deviceTypeValue(), "Laptop") << "the override file's type comes first";
}

TEST(DeviceInformationWindow, OperatingSystemFromTheOverrideFileWithoutAskingTheHelper) {
  Fixture f;
  f.hardware = {{"os_name", "Sonoma"}, {"os_version", "14.2"}};
  EXPECT_EQ(f.window().osNameValue(), "MacOS Sonoma 14.2");
  EXPECT_EQ(f.asked, 0);
}

TEST(DeviceInformationWindow, OperatingSystemNameThroughTheHelperAndTheRunningVersion) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
    std::string shown;
  };
  const Case cases[] = {
      {"Sonoma\n", "14.2.1", "MacOS Sonoma (14.2.1)"},
      {"  Sonoma  ", "14.2.0", "MacOS Sonoma (14.2)"},
      {"Ventura", "13", "MacOS Ventura (13.0)"},
      {"", "14.1", "MacOS  (14.1)"},
      {"Sonoma", std::nullopt, "MacOS Sonoma "},
      {"", std::nullopt, kError},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.hardware = {{"os_name", "only the name"}};
    f.commandOutput = c.output;
    f.productVersion = c.version;
    EXPECT_EQ(f.window().osNameValue(), c.shown) << c.output << " " << c.version.value_or("-");
    EXPECT_EQ(f.asked, 1);
  }
}

TEST(DeviceInformationWindow, OwnershipNamesTheDeviceType) {
  struct Case {
    std::optional<std::string> svoruo;
    std::string shown;
  };
  const Case cases[] = {{"1", "Institution owned (Laptop)"},
                        {"YES", "Institution owned (Laptop)"},
                        {"true", "Institution owned (Laptop)"},
                        {"0", "User owned (Laptop)"},
                        {"no", "User owned (Laptop)"},
                        {std::nullopt, "User owned (Laptop)"}};
  for (const auto& c : cases) {
    Fixture f;
    f.model("MacBookAir10,1");
    f.svoruo = c.svoruo;
    EXPECT_EQ(f.window().gather().owner, c.shown) << c.svoruo.value_or("(missing)");
  }
}

TEST(DeviceInformationWindow, NameAndDomainOrTheMissingText) {
  Fixture f;
  f.root.write("/etc/machine-info", "PRETTY_HOSTNAME=\"Ada's Mac\"\n");
  f.domain = "CAMPUS";
  auto texts = f.window().gather();
  EXPECT_EQ(texts.title, "Ada's Mac");
  EXPECT_EQ(texts.domain, "CAMPUS");

  f.domain.clear();
  EXPECT_EQ(f.window().gather().domain, kError);
}

TEST(DeviceInformationWindow, AFailingFactSpoilsOnlyItsOwnLine) {
  Fixture f;
  f.hardware = {{"ram", json::array({1, 2})}, {"gpu_is_external", false}};
  lv::test::LogCapture log;
  const auto texts = f.window().gather();
  EXPECT_EQ(texts.ram, kError);
  EXPECT_EQ(texts.gpu, "Integrated GPU");
  EXPECT_NE(log.text().find("Error getting device information ram is not a number"), std::string::npos) << log.text();
}

TEST(DeviceInformationWindow, GathersOffTheMainThreadAndShowsOnIt) {
  Fixture f;
  f.hardware = {{"ram", 8192}, {"gpu_is_external", true}};
  f.model("MacBookPro18,3");
  f.domain = "WORKGROUP";
  lv::BackgroundQueue queue("test.deviceInformation");
  auto window = f.window([&queue](lv::Task task) { queue.async(std::move(task)); });
  window.deviceInfoMenuClicked();
  queue.drain();
  EXPECT_TRUE(f.frontEnd.deviceInformationShown.empty()) << "shown only from the main thread";
  f.loop.runPending();
  ASSERT_EQ(f.frontEnd.deviceInformationShown.size(), 1u);
  const auto& shown = f.frontEnd.deviceInformationShown[0];
  EXPECT_EQ(shown.ram, "8 GB Memory");
  EXPECT_EQ(shown.gpu, "Discrete GPU");
  EXPECT_EQ(shown.owner, "User owned (Laptop)");
  EXPECT_EQ(shown.domain, "WORKGROUP");
  EXPECT_TRUE(f.frontEnd.isWindowVisible(lv::AppWindow::DeviceInformation));
}

}  // namespace
