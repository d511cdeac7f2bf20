// A deployment whose helper job goes wrong still ends: the job is gone, the helper cannot be
// reached, the record stops moving, another deployment takes the status file over, or the
// date is set back. Each ends in its state within its deadline on the manual clock, with the
// activity line and "Quit" back.
#include <chrono>
#include <functional>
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
// The window's texts are shown by key here (no localisation table).
constexpr char kUnreachableText[] = "Additional state message - helper unreachable";

json launchRequest(const json& data) {
  json body = {{"action", "application-launch"}, {"message-format", "1.1"}, {"institution-id", "demo-university"},
               {"application-type", "mac-deployment"}, {"request-data", data}};
  return {{"client-action-request", body}, {"signature", "c2ln"}, {"sign_kid", "k1"}};
}

void deploy(LaunchFlows& flows, const std::string& name) {
  flows.router.onLaunchRequestReceived(
      launchRequest({{"executable-name", name}, {"download-url", "https://hub.example.edu/" + name + ".dmg"}}), true);
  flows.settle();
}

bool quitShown(const LaunchFlows& flows) {
  const auto titles = flows.menuTitles();
  return !titles.empty() && titles.back() == "Quit";
}

std::size_t commands(const LaunchFlows& flows, const std::string& command) {
  return flows.helper.commandCount(command);
}

struct FaultCase {
  const char* name;
  std::function<void(LaunchFlows&)> fault;  // done once the helper has the download
  std::chrono::milliseconds endsWithin;     // after the fault
  std::string additionalText;               // what the window says below the error; empty: the usual
  std::string logLine;
};

TEST(DeploymentFaults, AJobThatCannotEndAnyMoreEndsTheDeployment) {
  const std::vector<FaultCase> cases = {
      {"the helper restarted and holds no job", [](LaunchFlows& f) { f.helper.setJobState("none"); }, 2s, "",
       "The helper holds no job reporting into"},
      {"the helper cannot be reached", [](LaunchFlows& f) { f.helper.setReachable(false); }, 2s, kUnreachableText,
       "The helper cannot be reached to follow the job"},
      {"the record never moves", [](LaunchFlows&) {}, 10min, "", "has shown no progress for 600 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LaunchFlows flows;
    deploy(flows, "Fixture");
    ASSERT_EQ(commands(flows, "external_download"), 1u);
    ASSERT_EQ(flows.activity(), kDeploying);
    ASSERT_FALSE(quitShown(flows));

    c.fault(flows);
    flows.advance(c.endsWithin - 2s);
    EXPECT_EQ(flows.activity(), kDeploying);
    flows.advance(2s);
    EXPECT_EQ(flows.frontEnd.states.back(), "setDeployErrorState");
    EXPECT_EQ(flows.activity(), kIdle);
    EXPECT_TRUE(quitShown(flows));
    if (!c.additionalText.empty()) EXPECT_EQ(flows.model.additionalInformationValue(), c.additionalText);
    EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    // Nothing polls any more.
    const auto asked = commands(flows, "job_state");
    flows.advance(1min);
    EXPECT_EQ(commands(flows, "job_state"), asked);
  }
}

// A download that keeps receiving bytes is not given up, however long it takes; once it
// stops, the longer deadline of work under way applies.
TEST(DeploymentFaults, ADownloadStillReceivingBytesIsNotGivenUp) {
  LaunchFlows flows;
  deploy(flows, "Fixture");
  for (int minute = 1; minute <= 25; ++minute) {
    flows.helper.setJobState("running", minute * 1000);
    flows.advance(1min);
  }
  EXPECT_EQ(flows.activity(), kDeploying);
  flows.advance(29min);
  EXPECT_EQ(flows.activity(), kDeploying);
  flows.advance(1min + 2s);
  EXPECT_EQ(flows.frontEnd.states.back(), "setDeployErrorState");
  EXPECT_EQ(flows.activity(), kIdle);
}

// The job wrote its final status and ended between the poll and the question about it.
TEST(DeploymentFaults, AJobThatEndedJustBeforeItWasAskedAboutIsTakenAtItsWord) {
  LaunchFlows flows;
  deploy(flows, "Fixture");
  flows.installApp("Fixture");
  flows.helper.setJobState("none");
  flows.writeStatus({{"status", "installCompleted"}, {"deployment", "Fixture"}});
  flows.advance(2s);
  // Whichever the poll saw first, the deployment goes on to the launch.
  flows.advance(4s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_TRUE(flows.frontEnd.states.empty() || flows.frontEnd.states.back() != "setDeployErrorState");
}

TEST(DeploymentFaults, AHelperThatCannotBeReachedNeverSeesTheDeployment) {
  LogCapture log;
  LaunchFlows flows;
  flows.helper.setReachable(false);
  deploy(flows, "Fixture");
  EXPECT_EQ(flows.frontEnd.states.back(), "setDeployErrorState");
  EXPECT_EQ(flows.model.additionalInformationValue(), kUnreachableText);
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_TRUE(quitShown(flows));
  EXPECT_TRUE(log.contains("[error] Failed to send the deployment of Fixture to the privileged helper."));
  flows.advance(1min);
  EXPECT_EQ(commands(flows, "job_state"), 0u);
}

// Each tracker acts only on its own deployment's record, and only the newest is followed:
// a second deployment's completion starts its own application once, never the first's.
TEST(DeploymentFaults, OnlyTheNewestDeploymentIsFollowedAndOnlyThroughItsOwnRecord) {
  LogCapture log;
  LaunchFlows flows;
  deploy(flows, "First");
  flows.advance(4s);
  deploy(flows, "Second");
  flows.installApp("Second");
  flows.writeStatus({{"status", "installCompleted"}, {"deployment", "Second"}});
  flows.advance(10s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_EQ(flows.root.read("/started"), "started\n");  // once
  // Only the look for an installed copy when the request came.
  EXPECT_EQ(log.count("Failed to launch locally installed app : First"), 1u) << log.text();
  EXPECT_EQ(log.count("External App installed successfully."), 1u);

  // A record that names another deployment is not acted on.
  deploy(flows, "Third");
  flows.writeStatus({{"status", "installCompleted"}, {"deployment", "Second"}});
  flows.advance(10s);
  EXPECT_EQ(log.count("External App installed successfully."), 1u);
  EXPECT_TRUE(log.contains("The status file reports Second instead of Third")) << log.text();
  EXPECT_EQ(flows.activity(), kIdle);
  EXPECT_TRUE(quitShown(flows));
}

// The user sets the date back an hour while the helper works: polls and the launch attempts
// keep their pace.
TEST(DeploymentFaults, SettingTheDateBackHoldsNothingUp) {
  LaunchFlows flows;
  deploy(flows, "Fixture");
  flows.installApp("Fixture");
  flows.advance(3s);
  flows.clock->set(flows.clock->now() - 1h);
  const auto asked = commands(flows, "job_state");
  flows.advance(4s);
  EXPECT_EQ(commands(flows, "job_state"), asked + 2);
  flows.writeStatus({{"status", "installCompleted"}, {"deployment", "Fixture"}});
  flows.advance(2s);
  EXPECT_EQ(flows.activity(), kLaunching);
  flows.clock->set(flows.clock->now() - 1h);
  flows.advance(2s);
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_EQ(flows.activity(), kIdle);
}

}  // namespace
}  // namespace lv
