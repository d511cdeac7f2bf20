// The Jamf launches of the agent, in this process on a manual clock, with the real helper
// running the jamf stand-in and a real hubsim answering the volume-licence deployments.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "core/config/ConfigKeys.h"
#include "core/helper/HelperClient.h"
#include "support/HeadlessAgent.h"

namespace lv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using test::HeadlessAgent;

// The text the policy filler shows once its minute has run out; the recon filler never shows it.
constexpr char kPolicyTimeoutText[] =
    "This is taking longer than usual. You can keep working; Lumivane will carry on in the background.";

json body(const std::string& type, json data) {
  // Wraps request data the way a launch request carries it, with the application type beside it.
  return {{"application-type", type}, {"request-data", std::move(data)}};
}

std::vector<std::string> jamfStates(const std::vector<std::string>& states) {
  // Keeps only the Jamf states, those whose name starts with setJamf, so that the launching state
  // and other states do not disturb the comparisons.
  std::vector<std::string> out;
  for (const auto& s : states)
    if (s.rfind("setJamf", 0) == 0) out.push_back(s);
  return out;
}

// The status window as a launch request leaves it before its handler runs.
void requestReceived(HeadlessAgent& a) {
  // The state change is queued, so the main queue is run at once to apply it before the handler
  // starts.
  a.app().states().setLaunchingRequestReceivedState();
  a.runMain();
}

std::size_t jamfCalls(HeadlessAgent& a) { return a.recordedLines(a.jamfRecord(), 0).size(); }

// The store wait ends on a thread of its own: its last act puts the delayed hide on the main
// queue, which then lets the window go once its delay has passed.
void windowHidesAfterTheStoreWait(HeadlessAgent& a) {
  // waitFor polls because the log line comes from another thread; only then is the manual main
  // clock moved 2 s, so that the queued hide is due.
  ASSERT_TRUE(a.waitFor([&] { return a.log().contains("!!! Window HIDE - delayed/delay !!!"); }));
  a.advanceMain(2s);
  EXPECT_FALSE(a.windowOnScreen());
}

// ---- policies

struct PolicyCase {
  // Passed to SCOPED_TRACE so that a failure names its case.
  const char* name;
  json data;
  std::vector<std::string> states;            // Jamf states entered, in order
  std::optional<std::string> additionalText;  // shown when the policy's message is
  std::optional<json> toolArguments;          // the tool's arguments; none: never started
  // Whether the window is still on screen 2 s of main clock after the handler has finished.
  bool windowStays;
};

TEST(JamfPolicy, OutcomesFollowTheToolsAnswerAndTheRequest) {
  HeadlessAgent a({.environment = {{"LUMIVANE_JAMF_POLICIES", "7,12"}}});
  // All cases share one agent, so each case takes its own log mark and call count before launching
  // and compares only what came after.
  const std::vector<PolicyCase> cases = {
      {"a known policy shows its message, with backslash-n as a line break",
       {{"policy_id", "7"}, {"username", "student"}, {"show_success", true},
        {"success_msg", "Printer added.\\nIt is called <b>Lab 2</b>."}},
       {"setJamfPolicySuccessMsg"},
       "Printer added.\nIt is called <b>Lab 2</b>.",
       json{"policy", "-id", "7", "-username", "student"},
       true},
      {"a numeric id without success message hides the window",
       {{"policy_id", 12}, {"show_success", false}, {"success_msg", "unused"}},
       {},
       std::nullopt,
       json{"policy", "-id", "12", "-username", ""},
       false},
      {"an unknown policy is an error even when success is to be shown",
       {{"policy_id", "99"}, {"username", "student"}, {"show_success", "YES"}, {"success_msg", "Done"}},
       {"setJamfPolicyError"},
       std::nullopt,
       json{"policy", "-id", "99", "-username", "student"},
       true},
      {"an id with more than digits never reaches the tool",
       {{"policy_id", "7 -trigger reboot"}, {"show_success", true}},
       {"setJamfPolicyError"},
       std::nullopt,
       std::nullopt,
       true},
      {"an id that reads as an option never reaches the tool",
       {{"policy_id", "-verbose"}}, {"setJamfPolicyError"}, std::nullopt, std::nullopt, true},
      {"a negative id", {{"policy_id", -7}}, {"setJamfPolicyError"}, std::nullopt, std::nullopt, true},
      {"a fraction", {{"policy_id", 7.5}}, {"setJamfPolicyError"}, std::nullopt, std::nullopt, true},
      {"a boolean", {{"policy_id", true}}, {"setJamfPolicyError"}, std::nullopt, std::nullopt, true},
      {"no id at all", {{"username", "student"}}, {"setJamfPolicyError"}, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requestReceived(a);
    const auto mark = a.lineCount();
    const auto callsBefore = jamfCalls(a);
    // The handler runs off the main thread as in the agent; settle waits for it, and advancing the
    // main clock lets any delayed hide run.
    a.inBackground([&c](AppDelegate& app) { app.jamfPolicyLaunch(body("jamf-policy", c.data)); });
    a.settle();
    a.advanceMain(2s);
    EXPECT_EQ(jamfStates(a.states(mark)), c.states);
    // Asks for one more recorded call only when the tool should have run, so cases that must not
    // reach the tool do not wait for a call.
    const auto calls = a.recordedLines(a.jamfRecord(), callsBefore + (c.toolArguments ? 1 : 0));
    if (c.toolArguments) {
      ASSERT_EQ(calls.size(), callsBefore + 1);
      // The recorded arguments are a JSON array: the numeric id 12 is passed as the string "12",
      // and a missing username is passed as an empty string.
      EXPECT_EQ(json::parse(calls.back()), *c.toolArguments);
      // The bar is full once the tool has answered.
      EXPECT_EQ(a.lastModelValue("progressBarValue", mark), json(100.0));
    } else {
      EXPECT_EQ(calls.size(), callsBefore);
    }
    if (c.additionalText) EXPECT_EQ(a.lastModelValue("additionalInformationValue", mark), json(*c.additionalText));
    EXPECT_EQ(a.windowOnScreen(), c.windowStays);
  }
  // The command the helper receives carries policyID as a string, here from the first case.
  EXPECT_TRUE(a.log().contains("Launching JAMF policy: {\n  \"command\": \"jamf_policy\",\n  \"policyID\": \"7\""));
  EXPECT_TRUE(a.log().contains("Jamf policy returns: Checking for policy ID 99...\nNo policies were found for the ID 99."));
}

// The agent's clock when each line holding `fragment` was logged.
class ClockAtLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Holds the clock by reference, so the clock must outlive the sink; the test removes the sink
  // from the logger before the agent goes.
  ClockAtLines(const ManualClock& clock, std::string fragment) : clock_(clock), fragment_(std::move(fragment)) {}
  std::vector<Clock::TimePoint> times() {
    // base_sink takes this same mutex around sink_it_, so reading the times here cannot overlap a
    // write made from a logging thread.
    std::lock_guard lock(mutex_);
    return times_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is not null-terminated, so it is viewed through its data and size.
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(fragment_) != std::string_view::npos)
      times_.push_back(clock_.now());
  }
  void flush_() override {}

 private:
  const ManualClock& clock_;
  std::string fragment_;
  std::vector<Clock::TimePoint> times_;
};

// The tool's answer is logged as it arrives: before the bar is filled and the 0.33 s pause
// that follows every command, for the policy and for the inventory update alike.
TEST(JamfPolicy, AnswersAreLoggedBeforeThePauseAfterTheCommand) {
  HeadlessAgent a({.environment = {{"LUMIVANE_JAMF_POLICIES", "7"}}});
  const auto answered = std::make_shared<ClockAtLines>(a.clock(), "Jamf policy returns: ");
  // Pushed onto the shared logger's sinks and popped at the end of the test, so later tests do not
  // see it.
  lv::log::logger()->sinks().push_back(answered);
  requestReceived(a);
  const auto start = a.clock().now();
  a.inBackground([](AppDelegate& app) {
    app.jamfPolicyLaunch(body("jamf-policy", {{"policy_id", "7"}, {"show_success", false}}));
  });
  a.settle();
  ASSERT_EQ(answered->times().size(), 1u);
  // Equal to start means the answer was logged before the clock moved at all.
  EXPECT_EQ(answered->times().front(), start) << "logged before the pause";
  // With show_success false, the only advance is the 0.33 s pause, so exactly 330 ms pass.
  EXPECT_EQ(a.clock().now() - start, 330ms) << "the pause followed";
  lv::log::logger()->sinks().pop_back();
}

TEST(JamfPolicy, AToolThatGivesNoOutputIsAFailedPolicy) {
  // Pointing the tool at a path that does not exist gives no output at all, which must read as a
  // failed policy even though success was to be shown.
  HeadlessAgent a({.environment = {{"LUMIVANE_JAMF_TOOL", "/nonexistent/jamf"}}});
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([](AppDelegate& app) {
    app.jamfPolicyLaunch(body("jamf-policy", {{"policy_id", "7"}, {"show_success", true}, {"success_msg", "Done"}}));
  });
  a.settle();
  EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfPolicyError"});
}

// A policy can run for minutes. Quitting while the helper runs one breaks the wait off: the
// agent ends without the policy's answer and shows nothing for it, and the helper, still
// serving, finishes the policy on its own.
TEST(JamfPolicy, QuittingDuringAPolicyDoesNotWaitForItsAnswer) {
  HeadlessAgent a({.environment = {{"LUMIVANE_JAMF_POLICIES", "7"}, {"LUMIVANE_JAMF_DELAY", "10"}}});
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([](AppDelegate& app) {
    app.jamfPolicyLaunch(body("jamf-policy", {{"policy_id", "7"}, {"show_success", true}, {"success_msg", "Done"}}));
  });
  // Waits until the helper has logged the jamf_policy command, so the quit falls inside the
  // exchange rather than before it.
  ASSERT_TRUE(a.waitFor([&] { return a.helper().log().find("\"jamf_policy\"") != std::string::npos; }));

  a.quit();
  EXPECT_FALSE(a.log().contains("Jamf policy returns: Checking for policy ID 7"));
  EXPECT_FALSE(a.log().contains("The Jamf policy did not run"));
  // No policy state at all, neither success nor error, is entered for the broken-off policy.
  EXPECT_TRUE(jamfStates(a.states(mark)).empty());
  // The broken-off exchange cost the helper nothing: it answers the next client.
  Jobblessamanager next;
  // A fresh client connects to the same helper socket; a value in the returned optional means the
  // helper answered the base_url command.
  next.createConnection(a.helper().socket().string(), a.helper().servedRoot());
  std::int64_t retval = -1;
  EXPECT_TRUE(next.sendSudoCommand(json{{"command", "base_url"}, {"institution-id", "demo-university"}}.dump(), retval)
                  .has_value());
}

TEST(JamfPolicy, WithoutCachedVersioningAndJamfItFailsAtOnceAfterRefreshingTheCache) {
  // Without a configured institution the agent starts with no versioning response cached, as the
  // first assertion confirms.
  HeadlessAgent a({.institutionConfigured = false});
  ASSERT_TRUE(a.app().versioningResponse().empty());
  // The institution id is written so that the refresh triggered by the launch has an institution
  // to ask the hub about.
  ASSERT_TRUE(a.app().utilityTools().writeToUserConfigurationFile(config::kInstitutionId, "demo-university"));
  const auto versionRequests = a.hub().requestsTo("version").size();
  requestReceived(a);
  auto mark = a.lineCount();
  const json request = body("jamf-policy", {{"policy_id", "7"}, {"show_success", false}});
  a.inBackground([&](AppDelegate& app) { app.jamfPolicyLaunch(request); });
  a.settle();
  EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfError"});
  EXPECT_TRUE(a.log().contains("Jamf is not installed and there is no cached versioning response."));
  // Exactly one version request reaches the hub, and its answer fills the cache even though this
  // launch has already failed.
  EXPECT_EQ(a.hub().requestsTo("version").size(), versionRequests + 1);
  EXPECT_FALSE(a.app().versioningResponse().empty());
  // The tool is never called on this first attempt.
  EXPECT_EQ(jamfCalls(a), 0u);

  // With the cache filled, the launch goes ahead although the tool is still not installed.
  requestReceived(a);
  // A new mark, so that the states of the first attempt are not counted again.
  mark = a.lineCount();
  a.inBackground([&](AppDelegate& app) { app.jamfPolicyLaunch(request); });
  a.settle();
  a.advanceMain(2s);
  EXPECT_TRUE(jamfStates(a.states(mark)).empty());
  EXPECT_EQ(jamfCalls(a), 1u);
  EXPECT_FALSE(a.windowOnScreen());
}

// ---- progress fillers

TEST(JamfFiller, PolicyBarFillsOverAMinuteThenSaysItTakesLonger) {
  HeadlessAgent a;
  // shouldIrun is set before each filler starts and cleared at the end, so that a filler left
  // running does not carry into later tests.
  auto& jamf = a.app().jamfLaunches();
  const auto mark = a.lineCount();
  jamf.shouldIrun = true;
  std::jthread filler([&jamf](std::stop_token stop) { jamf.fillProgressBarPolicy(stop); });
  // Waits until the filler thread is blocked on the manual clock; advancing before that could let
  // the step pass unseen.
  ASSERT_TRUE(a.clock().awaitWaitingThreads(1));
  a.clock().advance(30s);
  ASSERT_TRUE(a.clock().awaitWaitingThreads(1));
  a.runMain();
  // Halfway through the minute the bar reads 45, and no timeout text has been shown yet.
  EXPECT_EQ(a.lastModelValue("progressBarValue", mark), json(45.0));
  EXPECT_FALSE(a.lastModelValue("additionalInformationValue", mark).has_value());
  a.clock().advance(30s);
  // At 60 s the filler ends by itself, so join returns without a stop request.
  filler.join();
  a.runMain();
  EXPECT_EQ(a.lastModelValue("additionalInformationValue", mark), json(kPolicyTimeoutText));
  jamf.shouldIrun = false;
}

TEST(JamfFiller, ReconBarHasNoTimeoutTextAndAStoppedFillerSaysNothing) {
  HeadlessAgent a;
  auto& jamf = a.app().jamfLaunches();
  const auto mark = a.lineCount();
  jamf.shouldIrun = true;
  std::jthread recon([&jamf](std::stop_token stop) { jamf.fillProgressBarJamfRecon(stop); });
  ASSERT_TRUE(a.clock().awaitWaitingThreads(1));
  // The recon filler also ends after a minute, but shows no timeout text.
  a.clock().advance(60s);
  recon.join();
  a.runMain();
  EXPECT_FALSE(a.lastModelValue("additionalInformationValue", mark).has_value());

  std::jthread policy([&jamf](std::stop_token stop) { jamf.fillProgressBarPolicy(stop); });
  ASSERT_TRUE(a.clock().awaitWaitingThreads(1));
  // Both the flag and the stop token are cleared before joining, so the blocked policy filler
  // returns early and shows nothing.
  jamf.shouldIrun = false;
  policy.request_stop();
  policy.join();
  a.runMain();
  EXPECT_FALSE(a.lastModelValue("additionalInformationValue", mark).has_value());
}

// ---- App Store apps with volume licences

json vppData(const HeadlessAgent& a, bool wait, const std::string& base = {}) {
  return {{"base_url", base.empty() ? a.hub().url() : base},
          {"launch_uri", "/jamf/launch/com.example.keynote"},
          {"bundle_id", "com.example.keynote"},
          {"user_level_mdm_required", false},
          {"wait_for_installation", wait}};
}

struct VppCase {
  const char* name;
  // Each string is passed to hubsim as one fault setting for the vpp endpoint, e.g. status=500 or
  // result=failure with code=3.
  std::vector<std::string> fault;  // of hubsim's "vpp" endpoint
  std::string base;                // "": hubsim
  std::vector<std::string> states;
  bool recon;
  const char* logged;
};

TEST(JamfVpp, DeploymentAnswersDecideWhetherTheInventoryIsUpdated) {
  HeadlessAgent a;
  // The state sequences that follow a deployment the hub accepts, and one it refuses.
  const std::vector<std::string> deployed = {"setJamfDeploymentRequested", "setJamfUpdatingDeployment",
                                             "setJamfDeploymentRequestedNoAutoStart"};
  const std::vector<std::string> refused = {"setJamfDeploymentRequested", "setJamfError"};
  // Code 4 is handled like success, running recon and entering the same states; other failure
  // codes, HTTP errors and unparsable bodies all end in setJamfError.
  const std::vector<VppCase> cases = {
      {"success", {}, "", deployed, true, "Jamf recon executed. Returning: Retrieving inventory"},
      {"failure with code 4 is an app already scoped", {"result=failure", "code=4"}, "", deployed, true,
       "Server response on jamf request data: Already scoped"},
      {"failure with code 3", {"result=failure", "code=3"}, "", refused, false, "Received jamf launch server response"},
      {"HTTP status 500", {"status=500"}, "", refused, false, "jamf launch url status code: 500"},
      {"a body that is not JSON", {"body=<html>Service Unavailable</html>"}, "", refused, false,
       "Failed to parse server response while sending jamf request data."},
      {"a URL that is not http(s) is not fetched", {}, "file:///etc", refused, false,
       "The jamf launch url is not an http(s) URL: file:///etc/jamf/launch/com.example.keynote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and the log are reset for each case, so a fault or log line from an earlier case
    // cannot make a later one pass.
    a.hub().clearFaults();
    if (!c.fault.empty()) a.hub().fault("vpp", c.fault);
    a.log().clear();
    const auto vppRequests = a.hub().requestsTo("vpp").size();
    const auto callsBefore = jamfCalls(a);
    requestReceived(a);
    const auto mark = a.lineCount();
    a.inBackground([&](AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, false, c.base))); });
    a.settle();
    EXPECT_EQ(jamfStates(a.states(mark)), c.states);
    // A base that is not http(s) is refused before any request is made, so the hub's vpp count
    // does not grow.
    EXPECT_EQ(a.hub().requestsTo("vpp").size(), vppRequests + (c.base.empty() ? 1 : 0));
    const auto calls = a.recordedLines(a.jamfRecord(), callsBefore + (c.recon ? 1 : 0));
    EXPECT_EQ(calls.size(), callsBefore + (c.recon ? 1 : 0));
    if (c.recon) {
      // Once the hub accepts the deployment, the inventory update runs as a single recon call, and
      // the bar is then full.
      EXPECT_EQ(calls.back(), R"(["recon"])");
      EXPECT_EQ(a.lastModelValue("progressBarValue", mark), json(100.0));
    }
    EXPECT_TRUE(a.log().contains(c.logged)) << a.log().text();
  }
}

TEST(JamfVpp, AnInstalledAppIsStartedWithoutAnyDeployment) {
  HeadlessAgent a;
  const auto marker = a.root() / "/records/keynote";
  // installApp leaves a marker file that gets the line started when the installed app runs.
  a.installApp("Keynote", "com.example.keynote", marker);
  requestReceived(a);
  const auto mark = a.lineCount();
  // wait_for_installation is true, but because the app is already installed the agent starts it
  // without asking the hub.
  a.inBackground([&](AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, true))); });
  a.settle();
  a.advanceMain(2s);
  EXPECT_EQ(a.recordedLines(marker, 1), std::vector<std::string>{"started"});
  EXPECT_TRUE(jamfStates(a.states(mark)).empty());
  EXPECT_TRUE(a.hub().requestsTo("vpp").empty());
  EXPECT_FALSE(a.windowOnScreen());
}

TEST(JamfVpp, AnAppThatAppearsAfterTwentySecondsIsStarted) {
  HeadlessAgent a;
  const auto marker = a.root() / "/records/keynote";
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([&](AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, true))); });
  // The wait on the clock only begins once this state is entered, so the clock is not stepped
  // before then.
  ASSERT_TRUE(a.waitForState("setJamfWaitingForInstallation", mark));
  // The clock moves in 1 s steps for up to 30 s, and the callback installs the app when 20 s have
  // passed, in the middle of the wait.
  const bool started = a.stepClock([&] { return a.backgroundFinished(); }, 30s, 1s, 1,
                                   [&](std::chrono::milliseconds passed) {
                                     if (passed == 20s) a.installApp("Keynote", "com.example.keynote", marker);
                                   });
  ASSERT_TRUE(started);
  a.advanceMain(2s);
  EXPECT_EQ(a.recordedLines(marker, 1), std::vector<std::string>{"started"});
  EXPECT_EQ(jamfStates(a.states(mark)), (std::vector<std::string>{"setJamfDeploymentRequested",
                                                                  "setJamfUpdatingDeployment",
                                                                  "setJamfWaitingForInstallation"}));
  // The bar follows the wait (20 of 60 s is 30 %) and is full once the app is there.
  const auto progress = a.modelValues("progressBarValue", mark);
  EXPECT_NE(std::find(progress.begin(), progress.end(), json(30.0)), progress.end());
  EXPECT_EQ(progress.back(), json(100.0));
  EXPECT_TRUE(a.log().contains("Successfully launched app: com.example.keynote "));
  EXPECT_FALSE(a.windowOnScreen());
}

TEST(JamfVpp, AnAppThatNeverAppearsEndsInTheLaunchErrorAfterAMinute) {
  HeadlessAgent a;
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([&](AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, true))); });
  ASSERT_TRUE(a.waitForState("setJamfWaitingForInstallation", mark));
  auto ended = [&] { return a.backgroundFinished(); };
  // At exactly 60 s the launch is still waiting; the next 2 s take it past the minute and into the
  // error.
  EXPECT_FALSE(a.stepClock(ended, 60s)) << "gave up before a minute had passed";
  EXPECT_TRUE(a.stepClock(ended, 2s));
  a.runMain();
  EXPECT_EQ(jamfStates(a.states(mark)).back(), "setJamfLaunchError");
  EXPECT_TRUE(a.log().contains("Error launching app: com.example.keynote"));
}

// ---- App Store apps without volume licences

json storeData(bool wait) {
  // The https store URL is opened with the macappstore scheme, as the next test's recorded URL
  // shows.
  return {{"resource_url", "https://apps.apple.com/app/pages/id409201541"},
          {"bundle_id", "com.example.pages"},
          {"wait_for_installation", wait}};
}

TEST(JamfStore, OpensTheAppStoreAndLeavesTheInstallationToTheUser) {
  HeadlessAgent a;
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([](AppDelegate& app) { app.jamfNonVPPLaunch(body("jamf-macapp-store", storeData(false))); });
  a.settle();
  EXPECT_EQ(a.recordedLines(a.openRecord(), 1),
            std::vector<std::string>{"macappstore://apps.apple.com/app/pages/id409201541"});
  EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfInstallFromStoreNoAutoStart"});
  // With wait_for_installation false, no thread is left waiting on the manual clock after the
  // launch.
  EXPECT_EQ(a.clock().waitingThreads(), 0u) << "nothing waits for the app";
}

TEST(JamfStore, WaitsSixMinutesForTheAppThenHidesTheWindow) {
  HeadlessAgent a;
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([](AppDelegate& app) { app.jamfNonVPPLaunch(body("jamf-macapp-store", storeData(true))); });
  a.settle();
  EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfInstallFromStore"});
  auto gaveUp = [&] { return a.log().contains("Error launching app: com.example.pages"); };
  // After 359 s the launch has not given up and the window is still shown; 3 s more take it past
  // 360 s, where it does.
  EXPECT_FALSE(a.stepClock(gaveUp, 359s));
  EXPECT_TRUE(a.windowOnScreen());
  EXPECT_TRUE(a.stepClock(gaveUp, 3s));
  windowHidesAfterTheStoreWait(a);
  // Giving up adds no further Jamf state; only the window is hidden.
  EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfInstallFromStore"});
}

TEST(JamfStore, StartsTheAppOnceTheStoreHasInstalledIt) {
  HeadlessAgent a;
  const auto marker = a.root() / "/records/pages";
  requestReceived(a);
  a.inBackground([](AppDelegate& app) { app.jamfNonVPPLaunch(body("jamf-macapp-store", storeData(true))); });
  a.settle();
  auto launched = [&] { return a.log().contains("Successfully launched app: com.example.pages "); };
  // The app appears 5 s into the wait, and the launch must notice it within the 10 s the clock is
  // stepped.
  ASSERT_TRUE(a.stepClock(launched, 10s, 1s, 1, [&](std::chrono::milliseconds passed) {
    if (passed == 5s) a.installApp("Pages", "com.example.pages", marker);
  }));
  EXPECT_EQ(a.recordedLines(marker, 1), std::vector<std::string>{"started"});
  windowHidesAfterTheStoreWait(a);
}

TEST(JamfStore, QuittingEndsTheWaitsOfTheLaunches) {
  HeadlessAgent a;
  // This first launch runs without a launch request, so only its wait on the clock matters to this
  // test.
  a.inBackground([](AppDelegate& app) { app.jamfNonVPPLaunch(body("jamf-macapp-store", storeData(true))); });
  a.settle();
  const auto mark = a.lineCount();
  a.inBackground([&](AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, true))); });
  ASSERT_TRUE(a.waitForState("setJamfWaitingForInstallation", mark));
  // The store wait and the VPP wait, each on the clock that nobody moves.
  ASSERT_TRUE(a.clock().awaitWaitingThreads(2));
  // Quitting has to wake both waits, since the clock is never moved; neither wait may then log a
  // launch error.
  a.quit();
  EXPECT_EQ(a.clock().waitingThreads(), 0u);
  EXPECT_FALSE(a.log().contains("Error launching app"));
}

// ---- an installed app that does not start

// The system knows the app, but it cannot be started (its program is gone): after the four
// tries the launch is a deployment error; nothing is deployed, no store is opened, and the
// window stays with the error.
TEST(JamfLaunches, AnInstalledAppThatDoesNotStartIsADeploymentError) {
  struct Case {
    const char* name;
    const char* app;
    const char* bundleId;
    // Receives the agent as well as the delegate, because the VPP data needs the hub's URL.
    std::function<void(HeadlessAgent&, AppDelegate&)> launch;
  };
  const Case cases[] = {
      {"volume-licensed", "Keynote", "com.example.keynote",
       [](HeadlessAgent& a, AppDelegate& app) { app.jamfVPPEnabledLaunch(body("jamf-macapp-vpp", vppData(a, true))); }},
      {"from the store", "Pages", "com.example.pages",
       [](HeadlessAgent&, AppDelegate& app) { app.jamfNonVPPLaunch(body("jamf-macapp-store", storeData(true))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessAgent a;
    // installApp returns the bundle path; removing the executable leaves an app the system knows
    // but cannot start.
    const auto bundle = a.installApp(c.app, c.bundleId, a.root() / "/records/app");
    fs::remove(bundle / "Contents/MacOS" / c.app);
    requestReceived(a);
    const auto mark = a.lineCount();
    a.inBackground([&](AppDelegate& app) { c.launch(a, app); });
    // Four tries, 0.2 s apart on the clock.
    ASSERT_TRUE(a.stepClock([&] { return a.backgroundFinished(); }, 2s, 200ms));
    a.runMain();
    EXPECT_EQ(jamfStates(a.states(mark)), std::vector<std::string>{"setJamfError"});
    EXPECT_TRUE(a.log().contains(std::string("Error launching app /Applications/") + c.app + ".app with bundleID " +
                                 c.bundleId))
        << a.log().text();
    EXPECT_TRUE(a.hub().requestsTo("vpp").empty());
    // No store URL is opened as a fallback.
    EXPECT_TRUE(a.openedUrls().empty());
    EXPECT_EQ(jamfCalls(a), 0u);
    a.advanceMain(2s);
    EXPECT_TRUE(a.windowOnScreen()) << "the error stays on screen";
    // The marker is never written, because the app's program never ran.
    EXPECT_FALSE(fs::exists(a.root() / "/records/app"));
  }
}

// ---- e-books

TEST(JamfEbook, AStoreBookOpensTheBooksStoreAndDownloadsNothing) {
  HeadlessAgent a;
  requestReceived(a);
  const auto mark = a.lineCount();
  a.inBackground([](AppDelegate& app) {
    // A store book is opened with the Books store scheme in place of https, no download is asked
    // for, no state is entered, and the window hides.
    app.jamfEbookLaunch(body("jamf-ebook", {{"resource_url", "https://books.apple.com/book/id1444"},
                                            {"resource_type", "store"}}));
  });
  a.settle();
  a.advanceMain(2s);
  EXPECT_EQ(a.recordedLines(a.openRecord(), 1), std::vector<std::string>{"itms-bookss://books.apple.com/book/id1444"});
  EXPECT_TRUE(a.hub().requestsTo("download").empty());
  EXPECT_TRUE(a.states(mark).empty());
  EXPECT_FALSE(a.windowOnScreen());
}

}  // namespace
}  // namespace lv
