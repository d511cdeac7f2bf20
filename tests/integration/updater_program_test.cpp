// The real `Lumivane Updater --headless` next to a running agent: the agent's status item
// leaves the menu bar while the updater runs; the updater downloads, checks and installs the
// newer agent from hubsim into the temporary root, starts it, and quits.
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/AgentHarness.h"
#include "support/UpdatePackages.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(UpdaterProgramTest, UpdateInstallsAndStartsTheNewAgentWhileTheAgentHidesItsIcon) {
  test::AgentHarness h;
  test::TempRoot work;
  test::SigningAuthority maker(work.path() / "pki", "Maker");
  const auto package = test::signPackage(
      test::buildPackage(test::agentPayload(work.path() / "payload", "2.0.0"), "2.0.0", work / "/unsigned.pkg"),
      maker.identity("Lumivane", "K4T7WQ2ZRM"), work / "/signed.pkg");
  fs::create_directories(h.hubState() / "files");
  fs::copy_file(package, h.hubState() / "files/LumivaneInstaller.pkg", fs::copy_options::overwrite_existing);
  h.hubsim({"institution", "versioning", "demo-university", "--json",
            json{{"app-manager-mac", {{"minimum-version", "2.0.0"},
                                      {"download-urls", {{"x64", "{base}/files/LumivaneInstaller.pkg"}}}}}}
                .dump()});
  // The machine knows its institution, as after a validation.
  for (const auto& user : fs::directory_iterator(h.root() / "/Users")) {
    const auto file = user.path() / "Library/Preferences/com.lumivane.user.plist";
    auto config = plist::readFile(file).value_or(json::object());
    config["institution-id"] = "demo-university";
    plist::writeFileAtomically(file, config);
  }
  fs::create_directories(h.root() / "/Library/Preferences");
  auto admin = plist::readFile(h.root() / "/Library/Preferences/com.lumivane.admin.plist").value_or(json::object());
  admin["environment"]["CentralApi"] = h.hubUrl();
  plist::writeFileAtomically(h.root() / "/Library/Preferences/com.lumivane.admin.plist", admin);
  const auto from = h.lineCount();

  const auto updater = test::builtProgram("bundles/Lumivane Updater.app/Contents/MacOS/Lumivane Updater");
  const auto run = h.run({updater.string(), "--headless"},
                         {{"LUMIVANE_ROOT", h.root().path().string()},
                          {"LUMIVANE_PKEXEC", test::fakePkexec(work.path(), false).string()},
                          {"LUMIVANE_INSTALLER_TOOL", test::builtProgram("tools/standins/installer").string()},
                          {"LUMIVANE_PACKAGE_TRUST_ANCHOR", maker.certificate().string()}});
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

  EXPECT_TRUE(fs::exists(h.root() / "/var/db/receipts/com.lv.uk.Lumivane.plist"));
  EXPECT_TRUE(fs::exists(h.root() / "/started-2.0.0"));
  // The agent hid its status item while the updater ran and brought it back afterwards.
  std::size_t hidden = 0;
  ASSERT_TRUE(h.waitForLine([](const json& j) { return j.value("event", "") == "statusItem" && j["present"] == false; },
                            from, test::kProcessDeadline, &hidden));
  EXPECT_TRUE(h.waitForLine([](const json& j) { return j.value("event", "") == "statusItem" && j["present"] == true; },
                            hidden + 1));
}

}  // namespace
}  // namespace lv
