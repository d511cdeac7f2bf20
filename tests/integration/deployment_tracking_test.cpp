// Following a deployment through the status file the helper rewrites: its final values,
// an unreadable file, the licence agreement, and the delayed launch attempts. The test
// writes the helper's side of the file; the clock is a manual one.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "support/LaunchFlows.h"
#include "support/LogCapture.h"

namespace lv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::LaunchFlows;
using test::LogCapture;

using test::kDeploying;
using test::kIdle;
using test::kLaunching;

// A deployment as routing leaves it: the activity line set, the name known, polling started.
void startTracking(LaunchFlows& flows, const std::string& name = "Fixture") {
  flows.executableName.set(name);
  flows.menu.addItemToMenuWithTitle(kDeploying);
  flows.settle();
  flows.deployments.launchAppWhenInstalled(flows.statusFile().string());
  flows.settle();
}

std::size_t installCommands(const LaunchFlows& flows) { return flows.helper.commandCount("install_licensed_dmg"); }

struct EndCase {
  const char* name;
  std::string contents;  // the file as the test leaves it; empty: no file
  bool removed;          // the agent deletes it
  std::string logLine;
};

TEST(DeploymentTracking, FailuresAndUnreadableFilesEndInTheDeployErrorState) {
  const auto xml = [](const json& record) { return *plist::toXml(record); };
  const std::vector<EndCase> cases = {
      {"download failed", xml({{"status", "downloadFailed"}}), true, "[error] External App download failed."},
      {"installation failed", xml({{"status", "installFailed"}, {"reason", "other"}}), true,
       "[error] External App installation failed."},
      {"installation failed with an empty description",
       xml({{"status", "installFailed"}, {"reason", "eula"}, {"description", " \n"}, {"filePath", "/x.dmg"}}), true,
       "[error] External App installation failed."},
      {"not a property list", "{\"status\": \"installCompleted\"", false,
       "[error] Failed to read the deployment status file"},
      {"not a dictionary", xml(json::array({"installCompleted"})), false,
       "[error] Failed to read the deployment status file"},
      {"no file", "", false, "[error] Failed to read the deployment status file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LaunchFlows flows;
    flows.installApp("Fixture");
    ASSERT_TRUE(flows.paths->userTemporary());
    if (!c.contents.empty()) flows.root.write("/tmp/lumivane-student/lv-status.plist", c.contents);

    startTracking(flows);

    EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setDeployErrorState"});
    EXPECT_EQ(flows.activity(), kIdle);
    EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    EXPECT_EQ(std::filesystem::exists(flows.statusFile()), !c.removed && !c.contents.empty());
    // Tracking has ended: nothing is polled or launched afterwards.
    flows.writeStatus({{"status", "installCompleted"}});
    flows.advance(10s);
    EXPECT_EQ(flows.frontEnd.states.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(flows.marker()));
  }
}

TEST(DeploymentTracking, WorkInProgressIsPolledEveryTwoSecondsWithoutLimit) {
  LogCapture log;
  LaunchFlows flows;
  flows.installApp("Fixture");
  flows.writeStatus({{"status", "started"}});
  startTracking(flows);
  flows.advance(60s);
  EXPECT_TRUE(flows.frontEnd.states.empty());
  EXPECT_EQ(flows.activity(), kDeploying);
  EXPECT_EQ(plist::readFile(flows.statusFile()), json({{"status", "started"}}));

  // The next poll sees the installation, the launch follows 2 s later.
  flows.writeStatus({{"status", "installCompleted"}});
  flows.advance(2s);
  EXPECT_EQ(flows.activity(), kLaunching);
  EXPECT_FALSE(std::filesystem::exists(flows.marker()));
  flows.advance(2s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_TRUE(log.contains("[info] External App installed successfully.\n"));
}

TEST(DeploymentTracking, ApplicationLaunchableNineSecondsLaterStartsOnTheFifthAttempt) {
  LogCapture log;
  LaunchFlows flows;
  flows.model.setWindowVisibleValue(true);
  flows.writeStatus({{"status", "installCompleted"}});
  startTracking(flows);
  EXPECT_EQ(flows.activity(), kLaunching);

  flows.advance(9s);  // attempts at 2, 4, 6 and 8 s find nothing to start
  EXPECT_EQ(log.count("Failed to launch locally installed app : Fixture"), 4u) << log.text();
  flows.installApp("Fixture");
  flows.advance(1s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_TRUE(log.contains("[info] Successfully launched local application.\n"));
  EXPECT_FALSE(std::filesystem::exists(flows.statusFile()));
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_TRUE(flows.frontEnd.states.empty());
  // Success hides the window: one second to start hiding, one more to be gone.
  flows.advance(1900ms);
  EXPECT_TRUE(flows.model.windowVisibleValue());
  flows.advance(200ms);
  EXPECT_FALSE(flows.model.windowVisibleValue());
}

TEST(DeploymentTracking, SixthFailedAttemptEndsInTheDeployErrorStateAndKeepsTheFile) {
  LogCapture log;
  LaunchFlows flows;
  flows.writeStatus({{"status", "installCompleted"}});
  startTracking(flows, "Missing App");
  flows.advance(11900ms);
  EXPECT_TRUE(flows.frontEnd.states.empty());
  flows.advance(100ms);
  EXPECT_EQ(log.count("Failed to launch locally installed app : Missing App"), 6u) << log.text();
  EXPECT_TRUE(log.contains("[info] Failed to launch application Missing App\n"));
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setDeployErrorState"});
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_TRUE(std::filesystem::exists(flows.statusFile()));
  flows.advance(10s);
  EXPECT_EQ(log.count("Failed to launch locally installed app"), 6u);
}

const json kLicensed = {{"status", "installFailed"},
                        {"reason", "eula"},
                        {"description", "SOFTWARE LICENCE\nYou agree."},
                        {"filePath", "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads/Fixture.dmg"}};

TEST(DeploymentTracking, AgreementHandsTheLicensedInstallToTheHelperAndResumesFiveSecondsLater) {
  LaunchFlows flows;
  flows.model.setWindowVisibleValue(true);
  flows.writeStatus(kLicensed);
  startTracking(flows);

  EXPECT_EQ(flows.frontEnd.eulaText, "SOFTWARE LICENCE\nYou agree.");
  EXPECT_TRUE(flows.frontEnd.isWindowVisible(AppWindow::Eula));
  EXPECT_EQ(flows.frontEnd.attentionRequests, 1);
  EXPECT_FALSE(flows.model.windowVisibleValue());
  EXPECT_TRUE(std::filesystem::exists(flows.statusFile()));
  EXPECT_EQ(flows.eula.executableName(), "Fixture");

  flows.frontEnd.eulaActions.agree();
  flows.settle();
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setLaunchPackageDeployingState"});
  EXPECT_TRUE(flows.model.windowVisibleValue());
  flows.advance(200ms);
  ASSERT_EQ(installCommands(flows), 1u);
  EXPECT_EQ(json::parse(flows.helper.requests().back()),
            json({{"command", "install_licensed_dmg"}, {"statusFile", flows.statusFile().string()},
                  {"appName", "Fixture"}}));

  // The helper installs meanwhile; tracking resumes 5 s after the agreement.
  flows.installApp("Fixture");
  flows.writeStatus({{"status", "installCompleted"}});
  flows.advance(4700ms);
  EXPECT_EQ(flows.activity(), kDeploying);
  flows.advance(100ms);
  EXPECT_EQ(flows.activity(), kLaunching);
  flows.advance(2s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setLaunchPackageDeployingState"});
}

// The helper takes the accepted image up only after the job ahead of it: tracking resumes
// while the file still holds the answered agreement, and waits instead of asking again.
// A new deployment of the same image asks again.
TEST(DeploymentTracking, AnAnsweredAgreementIsNotShownAgainWhileTheHelperIsBusy) {
  LogCapture log;
  LaunchFlows flows;
  flows.writeStatus(kLicensed);
  startTracking(flows);
  ASSERT_EQ(flows.frontEnd.attentionRequests, 1);
  flows.frontEnd.eulaActions.agree();
  flows.settle();
  flows.advance(5s);
  flows.advance(20s);  // ten polls of the unchanged record
  EXPECT_EQ(flows.frontEnd.attentionRequests, 1);
  EXPECT_FALSE(flows.frontEnd.isWindowVisible(AppWindow::Eula));
  EXPECT_EQ(flows.activity(), kDeploying);
  EXPECT_EQ(log.count("External App installation failed."), 1u);

  // The helper's turn comes: the installation goes on as usual.
  flows.writeStatus({{"status", "downloadCompleted"}});
  flows.advance(2s);
  flows.installApp("Fixture");
  flows.writeStatus({{"status", "installCompleted"}});
  flows.advance(4s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setLaunchPackageDeployingState"});

  flows.writeStatus(kLicensed);
  flows.deployments.trackDeployment(flows.statusFile().string());
  flows.settle();
  EXPECT_EQ(flows.frontEnd.attentionRequests, 2);
}

TEST(DeploymentTracking, DecliningEndsTheDeploymentAndSendsNothing) {
  LaunchFlows flows;
  flows.writeStatus(kLicensed);
  startTracking(flows);
  flows.frontEnd.eulaActions.disagree();
  flows.settle();
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setDeployErrorState"});
  EXPECT_FALSE(flows.frontEnd.isWindowVisible(AppWindow::Eula));
  EXPECT_EQ(flows.activity(), kIdle);
  flows.advance(10s);
  EXPECT_EQ(installCommands(flows), 0u);
  EXPECT_EQ(flows.frontEnd.attentionRequests, 1);
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setDeployErrorState"});
}

}  // namespace
}  // namespace lv
