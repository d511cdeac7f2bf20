// The headless agent driven through its standard input: the menu's windows, the support
// archive and the answers to what a user could not do.
#include <filesystem>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "platform/ProcessRunner.h"
#include "support/AgentHarness.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;

// Matches only an object line whose event is "window", whose name matches and whose action is
// "front". The is_object check comes first because value() throws on a line that is not an object.
bool windowShown(const json& j, const std::string& name) {
  return j.is_object() && j.value("event", "") == "window" && j.value("name", "") == name &&
         j.value("action", "") == "front";
}

TEST(AgentWindows, AboutAndDeviceInformationFromTheMenu) {
  // The agent is started by hand later, so every fixture below is in place before it first reads
  // them. The padded echo output must come back trimmed to match "MacOS Sonoma (14.2.1)".
  AgentHarness h(AgentOptions{.environment = {{"LUMIVANE_OS_NAME_COMMAND", "echo '  Sonoma  '"}},
                              .startAgent = false});
  h.root().write("/sys/class/dmi/id/product_name", "MacBookPro18,3\n");
  h.root().write("/etc/machine-info", "PRETTY_HOSTNAME=\"Lab Mac 7\"\n");
  fs::create_directories(h.root() / "/System/Library/CoreServices");
  ASSERT_TRUE(plist::writeFileAtomically(h.root() / "/System/Library/CoreServices/SystemVersion.plist",
                                         {{"ProductVersion", "14.2.1"}}));
  fs::create_directories(h.root() / "/Library/Preferences");
  ASSERT_TRUE(plist::writeFileAtomically(h.root() / "/Library/Preferences/com.lumivane.admin.plist",
                                         {{"flags", {{"svoruo", "1"}}}}));
  h.startAgent();

  // Each wait and count looks only at lines after this mark, so a matching line from an earlier
  // step can never satisfy the next one.
  auto mark = h.lineCount();
  h.send({{"action", "menu"}, {"item", "About"}});
  auto about = h.waitForLine([](const json& j) { return windowShown(j, "about"); }, mark);
  ASSERT_TRUE(about);
  EXPECT_EQ((*about)["texts"]["applicationVersionNumber"], std::string("Client Version ") + LV_BUNDLE_VERSION);
  // The model and the shown window must agree on the version text.
  EXPECT_EQ(h.modelValue("applicationVersionNumber", mark), (*about)["texts"]["applicationVersionNumber"]);

  mark = h.lineCount();
  h.send({{"action", "menu"}, {"item", "Device Information"}});
  auto info = h.waitForLine([](const json& j) { return windowShown(j, "deviceInformation"); }, mark);
  ASSERT_TRUE(info);
  const auto& texts = (*info)["texts"];
  // The name comes from the helper running its own command as root, asked by name.
  EXPECT_EQ(texts["os"], "MacOS Sonoma (14.2.1)");
  EXPECT_NE(h.helperLog().find("\"command\": \"os_marketing_name\""), std::string::npos);
  EXPECT_EQ(texts["owner"], "Institution owned (Laptop)");
  EXPECT_EQ(texts["title"], "Lab Mac 7");
  // Memory size and GPU kind depend on the host running the test, so only their form is checked.
  EXPECT_TRUE(std::regex_match(texts["ram"].get<std::string>(), std::regex("[0-9]+ GB Memory"))) << texts["ram"];
  EXPECT_TRUE(texts["gpu"] == "Discrete GPU" || texts["gpu"] == "Integrated GPU") << texts["gpu"];

  // Closing both puts the windows away; what a user could not do is one error line each.
  mark = h.lineCount();
  h.send({{"action", "close"}, {"window", "about"}});
  // The first close puts the window away and the second finds nothing to close, which gives one
  // error line.
  h.send({{"action", "close"}, {"window", "about"}});
  h.send({{"action", "fly"}});
  ASSERT_TRUE(h.waitForLine([](const json& j) { return j.value("event", "") == "error"; }, mark));
  // This error comes after the close's error, so once it is seen both errors are already in the
  // lines counted below.
  const auto error = h.waitForLine(
      [](const json& j) { return j.value("event", "") == "error" && j.value("message", "") == "unknown action"; }, mark);
  ASSERT_TRUE(error);
  std::size_t errors = 0;
  // Each comparison adds one for a true bool and nothing for a false one.
  for (const auto& j : h.linesSince(mark)) errors += j.value("event", "") == "error";
  EXPECT_EQ(errors, 2u) << "the second close and the unknown action";
}

TEST(AgentWindows, CollectSupportDataWritesTheArchiveAndRevealsTheFolder) {
  test::TempRoot outside;
  const auto folder = outside / "/Desktop";
  fs::create_directories(folder);
  // The fake open tool appends each argument on its own line to "opened". One folder argument
  // therefore leaves exactly the path followed by a newline.
  const auto openTool = outside.write("/open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                                   (outside / "/opened").string() + "\"\n");
  // The tool has to be executable for the agent to run it.
  fs::permissions(openTool, fs::perms::owner_all);
  // The folder panel is answered from the environment, so no user has to pick a folder.
  AgentHarness h(AgentOptions{.environment = {{"LUMIVANE_FOLDER_ANSWER", folder.string()},
                                              {"LUMIVANE_OPEN_TOOL", openTool.string()}},
                              .startAgent = false});
  // The log sits in a nested folder, and the archive check below expects it under "VMWare/"
  // without the "sub" level.
  h.root().write("/Users/student/Library/Logs/VMware Horizon Client/sub/horizon.log", "horizon\n");
  h.startAgent();

  const auto mark = h.lineCount();
  h.send({{"action", "menu"}, {"item", "Collect Support Data"}});
  const auto panel =
      h.waitForLine([](const json& j) { return j.is_object() && j.value("event", "") == "folderPanel"; }, mark);
  ASSERT_TRUE(panel);
  EXPECT_EQ((*panel)["prompt"], "Select Destination Folder");
  std::size_t busy = 0;
  // The index of the "true" line lands in busy. The wait for "false" starts just past it, so it
  // only accepts a "false" that comes after the work began.
  ASSERT_TRUE(h.waitForLine([](const json& j) { return j == json{{"event", "busy"}, {"value", true}}; }, mark,
                            test::kProcessDeadline, &busy));
  ASSERT_TRUE(h.waitForLine([](const json& j) { return j == json{{"event", "busy"}, {"value", false}}; }, busy + 1));

  PosixProcessRunner runner;
  // With -Z1 unzip lists one entry name per line, which is why the search includes the trailing
  // newline.
  const auto listing = runner.run("unzip", {"-Z1", (folder / "Lumivane.zip").string()});
  ASSERT_EQ(listing.exitStatus, 0);
  EXPECT_NE(listing.output.find("VMWare/horizon.log\n"), std::string::npos) << listing.output;
  // The agent's own log file is in its folder from the start.
  EXPECT_NE(listing.output.find("Lumivane Client/com.lv.uk.Lumivane "), std::string::npos) << listing.output;

  // The open tool runs detached from the main thread: wait for its mark.
  ASSERT_TRUE(h.waitForLog("Support data saved in", 0));
  std::string opened;
  // The loop polls at most 3000 times at 10 ms each, about 30 s, and stops as soon as the file has
  // content.
  for (int i = 0; i < 3000 && opened.empty(); ++i) {
    if (fs::exists(outside / "/opened")) opened = outside.read("/opened");
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened, folder.string() + "\n");
}

TEST(AgentWindows, StatusWindowButtonsAnswerOnlyWhenShown) {
  // The default harness starts the agent at once, and no status window is ever shown here.
  AgentHarness h;
  const auto mark = h.lineCount();
  // A status-window button pressed with no status window up gets an error line, not an action.
  h.send({{"action", "button"}, {"name", "updateLater"}});
  const auto error = h.waitForLine([](const json& j) { return j.is_object() && j.value("event", "") == "error"; }, mark);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "the status window is not shown");
}

}  // namespace
}  // namespace lv
