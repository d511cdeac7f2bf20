// The real `Lumivane Updater` next to a running agent: the agent's status item leaves the
// menu bar while the updater runs; the updater downloads, checks and installs the newer agent
// from hubsim into the temporary root, starts it, and quits. Once run by hand, once started
// by the agent's own "Update now".
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/AgentHarness.h"
#include "support/UpdatePackages.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The maker's signing authority and what the updater needs to install its packages: the
// administrator prompt that says yes, the installer stand-in, the maker's CA as trust anchor.
struct PackageMaker {
  test::TempRoot work;
  test::SigningAuthority authority{work.path() / "pki", "Maker"};

  std::map<std::string, std::string> updaterSettings() const {
    return {{"LUMIVANE_PKEXEC", test::fakePkexec(work.path(), false).string()},
            {"LUMIVANE_INSTALLER_TOOL", test::builtProgram("tools/standins/installer").string()},
            {"LUMIVANE_PACKAGE_TRUST_ANCHOR", authority.certificate().string()}};
  }
};

// The Hub requires agent 2.0.0 and serves it signed by the maker; the machine knows its
// institution and Hub, as after a validation.
void publishRequiredUpdate(const test::AgentHarness& h, const PackageMaker& maker) {
  const auto& work = maker.work;
  const auto package = test::signPackage(
      test::buildPackage(test::agentPayload(work.path() / "payload", "2.0.0"), "2.0.0", work / "/unsigned.pkg"),
      maker.authority.identity("Lumivane", "K4T7WQ2ZRM"), work / "/signed.pkg");
  fs::create_directories(h.hubState() / "files");
  fs::copy_file(package, h.hubState() / "files/LumivaneInstaller.pkg", fs::copy_options::overwrite_existing);
  h.hubsim({"institution", "versioning", "demo-university", "--json",
            json{{"app-manager-mac", {{"minimum-version", "2.0.0"},
                                      {"download-urls", {{"x64", "{base}/files/LumivaneInstaller.pkg"}}}}}}
                .dump()});
  for (const auto& user : fs::directory_iterator(h.root() / "/Users")) {
    const auto file = user.path() / "Library/Preferences/com.lumivane.user.plist";
    auto config = plist::readFile(file).value_or(json::object());
    config["institution-id"] = "demo-university";
    plist::writeFileAtomically(file, config);
  }
  fs::create_directories(h.root() / "/Library/Preferences");
  auto admin = h.adminConfiguration();
  admin["environment"]["CentralApi"] = h.hubUrl();
  plist::writeFileAtomically(h.root() / "/Library/Preferences/com.lumivane.admin.plist", admin);
}

bool statusItemLine(const json& j, bool present) {
  return j.is_object() && j.value("event", "") == "statusItem" && j["present"] == present;
}

// The agent hid its status item while the updater ran and brought it back when it quit.
void expectStatusItemHiddenWhileTheUpdaterRan(test::AgentHarness& h, std::size_t from) {
  std::size_t hidden = 0;
  ASSERT_TRUE(h.waitForLine([](const json& j) { return statusItemLine(j, false); }, from, test::kProcessDeadline,
                            &hidden));
  EXPECT_TRUE(h.waitForLine([](const json& j) { return statusItemLine(j, true); }, hidden + 1));
}

void expectAgentTwoInstalledAndStarted(const test::AgentHarness& h) {
  EXPECT_TRUE(fs::exists(h.root() / "/var/db/receipts/com.lv.uk.Lumivane.plist"));
  EXPECT_EQ(plist::readFile(h.root() / "/Applications/Lumivane.app/Contents/Info.plist")
                .value_or(json::object())
                .value("CFBundleVersion", ""),
            "2.0.0");
  // The new agent runs detached and marks its start in its own time.
  EXPECT_TRUE(test::waitUntil([&] { return fs::exists(h.root() / "/started-2.0.0"); }));
}

// What the updater started by the agent wrote to its log file.
std::string updaterLog(const test::AgentHarness& h) {
  return test::filesText(h.root() / "/Users/student/Library/Logs/Lumivane", "com.lv.uk.Updater");
}

TEST(UpdaterProgramTest, UpdateInstallsAndStartsTheNewAgentWhileTheAgentHidesItsIcon) {
  test::AgentHarness h;
  PackageMaker maker;
  publishRequiredUpdate(h, maker);
  const auto from = h.lineCount();

  const auto updater = test::builtProgram("bundles/Lumivane Updater.app/Contents/MacOS/Lumivane Updater");
  auto settings = maker.updaterSettings();
  settings["LUMIVANE_ROOT"] = h.root().path().string();
  const auto run = h.run({updater.string(), "--headless"}, settings);
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
  if (run.errorOutput.find("Upgrade was successful.") == std::string::npos) ADD_FAILURE() << run.errorOutput;

  // What the updater showed, in order.
  std::vector<double> progress;
  std::vector<std::string> events;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    if (j.value("member", "") == "progressBarValue") progress.push_back(j["value"]);
    if (j.value("event", "") == "state" || j.value("event", "") == "terminate") events.push_back(line);
  }
  EXPECT_EQ(progress, (std::vector<double>{10, 40, 80}));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("terminate"), std::string::npos);
  EXPECT_NE(run.errorOutput.find("Upgrade was successful."), std::string::npos);

  expectAgentTwoInstalledAndStarted(h);
  expectStatusItemHiddenWhileTheUpdaterRan(h, from);
}

TEST(UpdaterProgramTest, UpdateNowStartsTheUpdaterBesideTheAgentWhichInstallsAndStartsTheNewAgent) {
  PackageMaker maker;
  // The updater inherits the agent's settings.
  test::AgentHarness h({.environment = maker.updaterSettings(), .installed = true});
  publishRequiredUpdate(h, maker);
  EXPECT_EQ(h.userConfiguration().value("ApplicationPath", ""), "/Applications/Lumivane.app");

  // A request the agent cannot read ends in the update-now state, which asks the Hub.
  auto mark = h.lineCount();
  const auto handOver = h.openUrl("tessarinehub://not-a-request");
  ASSERT_EQ(handOver.exitStatus, 0) << handOver.errorOutput;
  ASSERT_TRUE(h.waitForShownState("setUpdateNowState", mark));
  ASSERT_EQ(h.modelValue("updateNowButtonHiddenValue", mark), json(false));

  // The user points the setting at an updater of their own: the administrator prompt
  // must still come from the updater beside the running agent.
  const auto evil = h.root() / "/Users/student/Mine/Lumivane Updater.app";
  fs::create_directories(evil / "Contents/MacOS");
  ASSERT_TRUE(lv::plist::writeFileAtomically(evil / "Contents/Info.plist", {{"CFBundleIdentifier", "com.lv.uk.Updater"},
                                                                          {"CFBundleExecutable", "Lumivane Updater"}}));
  const auto evilMark = h.root() / "/Users/student/Mine/started";
  const auto evilExe = h.root().write("/Users/student/Mine/Lumivane Updater.app/Contents/MacOS/Lumivane Updater",
                                      "#!/bin/sh\ntouch '" + evilMark.string() + "'\n");
  fs::permissions(evilExe, fs::perms::owner_all);
  auto settings = h.userConfiguration();
  settings["ApplicationPath"] = "/Users/student/Mine/Lumivane.app";
  ASSERT_TRUE(lv::plist::writeFileAtomically(h.root() / "/Users/student/Library/Preferences/com.lumivane.user.plist",
                                             settings));

  mark = h.lineCount();
  const auto logMark = h.logSize();
  h.send({{"action", "button"}, {"name", "updateNow"}});

  // The status window (the one without a name) goes at once.
  EXPECT_TRUE(h.waitForLine(
      [](const json& j) {
        return j.is_object() && j.value("event", "") == "window" && !j.contains("name") && j.value("visible", true) == false;
      },
      mark));
  EXPECT_TRUE(h.waitForLog("Started the Updater at /Applications/Lumivane Updater.app", logMark));
  expectStatusItemHiddenWhileTheUpdaterRan(h, mark);
  expectAgentTwoInstalledAndStarted(h);
  EXPECT_FALSE(fs::exists(evilMark));
  EXPECT_EQ(test::countOf(maker.work.read("/prompts"), "\n"), 1u);
  EXPECT_NE(updaterLog(h).find("Upgrade was successful."), std::string::npos) << updaterLog(h);

  // The old agent keeps running from its replaced bundle, its menu back in use.
  mark = h.lineCount();
  h.send({{"action", "menu"}, {"item", "About"}});
  EXPECT_TRUE(h.waitForLine([](const json& j) { return j.is_object() && j.value("name", "") == "about"; }, mark));
}

}  // namespace
}  // namespace lv
