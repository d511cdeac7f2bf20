// The launch service's remote-desktop half on its own: fixture clients installed under a
// temporary root, the recording open stand-in, a manual clock for the 2 s polls and checks,
// and a delegate that records the callbacks.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/clients/ComService.h"
#include "platform/ConsoleUser.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"
#include "support/FixtureClients.h"
#include "support/ShellHelperChannel.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FixtureClient;

// Keeps the name of each delegate callback in the order it arrived, so a test can compare the
// whole sequence, duplicates included, with one expected vector. A mutex guards the list, so a
// callback and a read of the list never touch it at the same time.
class RecordingDelegate : public ComServiceDelegate {
 public:
  void onVmwareInstallingOrUpdating() override { add("onVmwareInstallingOrUpdating"); }
  void onVmwareInstallationSuccess() override { add("onVmwareInstallationSuccess"); }
  void onVmwareInstallationError() override { add("onVmwareInstallationError"); }
  void onVmwareAppLaunchSuccess() override { add("onVmwareAppLaunchSuccess"); }
  void onVmwareAppLaunchError() override { add("onVmwareAppLaunchError"); }
  void onParallelsInstallingOrUpdating() override { add("onParallelsInstallingOrUpdating"); }
  void onParallelsInstallationSuccess() override { add("onParallelsInstallationSuccess"); }
  void onParallelsInstallationError() override { add("onParallelsInstallationError"); }
  void onParallelsAppLaunchSuccess() override { add("onParallelsAppLaunchSuccess"); }
  void onParallelsAppLaunchError() override { add("onParallelsAppLaunchError"); }
  void onWVDClientMSRDInstallingOrUpdating() override { add("onWVDClientMSRDInstallingOrUpdating"); }
  void onWVDClientMSRDInstalled() override { add("onWVDClientMSRDInstalled"); }
  void onWVDClientMSRDAppLaunchSuccess() override { add("onWVDClientMSRDAppLaunchSuccess"); }
  void onWVDClientMSRDAppLaunchError() override { add("onWVDClientMSRDAppLaunchError"); }
  void onHelperUnreachable() override { add("onHelperUnreachable"); }

  // Returns a copy taken under the lock, so the caller can compare it after the lock is released
  // while callbacks keep arriving.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
  }
  // Mutable so that the const calls() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A protocol launch request for the vmware-view product carrying the given message; tests that
// need no message at all erase the key afterwards.
json protocolLaunch(const std::string& message) {
  return {{"action", "application-launch"},
          {"application-type", "protocol"},
          {"request-data", {{"product", "vmware-view"}, {"message", message}}}};
}

// Wraps one client's entry under its versioning key, giving the shape {key: entry} that the
// service's checks and launches read.
json versioning(const std::string& key, const json& entry) { return {{key, entry}}; }

class RemoteDesktopClients : public ::testing::Test {
 protected:
  // The opener variables are set before the service is built, and every member the service points
  // to (delegate, loop, helper) is constructed before it.
  void SetUp() override {
    // The status file lives in the console user's own folder, which only root can hand
    // to another user here.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::setenv("LUMIVANE_OPEN_TOOL", test::builtProgram("tools/standins/open").c_str(), 1);
    ::setenv("LUMIVANE_OPEN_LOG", openLog.c_str(), 1);
    // User folders resolve under the temporary root through a fixed console user named "nobody",
    // not through whoever is logged in.
    paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>("nobody"));
    // The service shares the fixture's manual clock and run loop, so its 2 s timers fire only when
    // advance() is called.
    service = std::make_unique<ComService>(
        &delegate, 7,
        ComServiceInstaller::Collaborators{paths, nullptr, std::make_shared<LinuxWorkspace>(paths), clock},
        [] { return nullptr; }, loop, &helper);
  }

  // Stops processes still running under the root, such as a Horizon fixture started with
  // startClient.
  void TearDown() override { test::stopProcessesUnder(root.path()); }

  // Reads the log afresh on each call; when the opener has not yet written anything the log is
  // missing, the stream fails, and the result is empty.
  std::vector<std::string> opened() const {
    std::ifstream in(openLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The opener runs detached: a bounded wait for its record, not for a timer.
  std::vector<std::string> waitForOpened(std::size_t count) const {
    // Real time on steady_clock, unrelated to the manual clock; on timeout it returns whatever is
    // present, so a failing EXPECT_EQ shows the partial list.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return opened();
  }

  // Moves the manual clock by `by` and runs whatever the loop then has due; between calls no timer
  // fires.
  void advance(std::chrono::milliseconds by) { loop.advanceAndRun(*clock, by); }

  // Without a user temporary folder the expectation fails and the root stands in, so the test
  // still gets a path to work with.
  fs::path statusFile() {
    const auto folder = paths->userTemporary();
    EXPECT_TRUE(folder.has_value());
    return folder.value_or(root.path()) / "lv-status.plist";
  }

  // root holds the installed clients and the user folders; work holds the open log and the
  // helper's plist, so clearing root/Applications leaves them alone.
  test::TempRoot root;
  test::TempRoot work;
  fs::path openLog = work.path() / "open.log";
  // Members initialize in declaration order: openLog needs work, loop needs clock, and service,
  // declared last, is destroyed first while everything it refers to still exists.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  std::shared_ptr<Paths> paths;
  RecordingDelegate delegate;
  // The helper's configuration goes to admin.plist under work; tests change its reachability and
  // job state with setReachable and setJobState.
  test::ShellHelperChannel helper{work.path() / "admin.plist", test::ShellHelperChannel::AdminConfig::RecordOnly};
  std::unique_ptr<ComService> service;
};

// Installed version against the Hub's minimum: equal needs nothing, digits compare by
// value, and Horizon's version is the Omnissa build's where that build is installed.
TEST_F(RemoteDesktopClients, VersionRuleDecidesWhetherAnInstallationIsRequired) {
  // installed lists the fixture builds to put in Applications with their versions; an empty
  // minimum leaves minimum-version out of the entry.
  struct Case {
    const char* name;
    RemoteDesktopClient client;
    std::vector<std::pair<FixtureClient, const char*>> installed;
    std::optional<std::string> minimum;
    bool required;
  };
  // "8.10 against 8.9" needs nothing because 10 > 9 by value, where a string comparison would put
  // "8.10" first. With both Horizon builds installed, Omnissa's decides: 2412 ≥ 2406 needs nothing
  // though VMware's 2206 is older, and 2206 < 2406 needs an installation though VMware's 2412 is
  // current.
  const Case cases[] = {
      {"equal", RemoteDesktopClient::Parallels, {{FixtureClient::Parallels, "19.4"}}, "19.4", false},
      {"8.10 against 8.9", RemoteDesktopClient::WVD, {{FixtureClient::RemoteDesktop, "8.10"}}, "8.9", false},
      {"8.9 against 8.10", RemoteDesktopClient::WVD, {{FixtureClient::RemoteDesktop, "8.9"}}, "8.10", true},
      {"8.9 against 8.10, Horizon", RemoteDesktopClient::Horizon, {{FixtureClient::VMwareHorizon, "8.9"}}, "8.10",
       true},
      {"not installed", RemoteDesktopClient::Parallels, {}, "19.4", true},
      {"no minimum", RemoteDesktopClient::Horizon, {{FixtureClient::VMwareHorizon, "1.0"}}, std::nullopt, false},
      {"Omnissa build current, VMware build old", RemoteDesktopClient::Horizon,
       {{FixtureClient::VMwareHorizon, "2206"}, {FixtureClient::OmnissaHorizon, "2412"}}, "2406", false},
      {"Omnissa build old, VMware build current", RemoteDesktopClient::Horizon,
       {{FixtureClient::VMwareHorizon, "2412"}, {FixtureClient::OmnissaHorizon, "2206"}}, "2406", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty Applications folder, so clients from earlier cases do not
    // count.
    fs::remove_all(root / "/Applications");
    for (const auto& [client, version] : c.installed) test::installClient(root, client, version);
    json entry = {{"installation-type", "pre-deploy"}, {"download-urls", {{"x64", "https://hub.example/c"}}}};
    if (c.minimum) entry["minimum-version"] = *c.minimum;
    // The entry goes under the key from traitsOf, the one the service looks up for that client.
    const auto& traits = traitsOf(c.client);
    EXPECT_EQ(service->checkIfInstallationRequired(c.client, versioning(std::string(traits.versioningKey), entry)),
              c.required);
  }
  // An empty object has no entry for Horizon, and the check then answers false.
  EXPECT_FALSE(service->checkIfVmwareInstallationRequired(json::object())) << "no versioning data";
}

TEST_F(RemoteDesktopClients, ProtocolLaunchOpensTheMessageWithTheInstalledHorizonScheme) {
  struct Case {
    const char* name;
    bool omnissa;
    const char* message;  // nullptr: none in the request
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"Omnissa build", true, "vmware-view://desk.example/pool?args=vmware-view://x",
       "horizon-client://desk.example/pool?args=vmware-view://x"},
      {"VMware build", false, "vmware-view://desk.example/pool", "vmware-view://desk.example/pool"},
      {"another client's scheme", true, "tuxclient://farm/app", "tuxclient://farm/app"},
      {"no message", true, nullptr, std::nullopt},
      {"empty message", true, "", std::nullopt},
      {"an option, not a URL", true, "--help", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "/Applications");
    // Removing the log makes waitForOpened(1) count only this case's line.
    fs::remove(openLog);
    test::installClient(root, c.omnissa ? FixtureClient::OmnissaHorizon : FixtureClient::VMwareHorizon, "2406");
    // The empty string is a placeholder; erasing the key afterwards keeps "no message" distinct
    // from "empty message".
    json request = protocolLaunch(c.message ? c.message : "");
    if (!c.message) request["request-data"].erase("message");
    // The call returns true exactly in the cases where a URL is expected in the log.
    EXPECT_EQ(service->executeProtocolLaunchRequest(request), c.opened.has_value());
    if (c.opened) {
      EXPECT_EQ(waitForOpened(1), std::vector<std::string>{*c.opened});
    } else {
      EXPECT_TRUE(opened().empty());
    }
  }
}

// The URL is opened every 2 s until a Horizon client runs, 15 times at most.
TEST_F(RemoteDesktopClients, HorizonLaunchRetryIsBounded) {
  // Horizon is installed but never started, so no check can see it running.
  test::installClient(root, FixtureClient::VMwareHorizon, "2406");
  const json request = protocolLaunch("vmware-view://desk.example/pool");
  // The first opening happens in this call; the loop advances 2 s kHorizonLaunchAttempts − 1
  // times, so with 15 attempts, 14 advances bring the total to 15 openings.
  service->retryVmwareLaunchUntillSuccess(request);
  for (int check = 1; check < ComService::kHorizonLaunchAttempts; ++check) advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(waitForOpened(ComService::kHorizonLaunchAttempts).size(), std::size_t(ComService::kHorizonLaunchAttempts));
  // The check after the last opening has not come yet, so no callback has been made.
  EXPECT_TRUE(delegate.calls().empty()) << "still trying";
  // This 2 s step reaches that check, which still finds no client and reports the launch error
  // once.
  advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(delegate.calls(), std::vector<std::string>{"onVmwareAppLaunchError"});
  // A further 60 s shows that nothing was rescheduled.
  advance(std::chrono::seconds(60));
  EXPECT_EQ(opened().size(), std::size_t(ComService::kHorizonLaunchAttempts)) << "no opening after the last";

  // A client that starts on the third opening ends the retry with success.
  fs::remove(openLog);
  // A second service with its own delegate and no helper shares the loop and clock, so this part
  // cannot see callbacks from the first.
  RecordingDelegate second;
  ComService other(&second, 7,
                   ComServiceInstaller::Collaborators{paths, nullptr, std::make_shared<LinuxWorkspace>(paths), clock},
                   [] { return nullptr; }, loop, nullptr);
  other.retryVmwareLaunchUntillSuccess(request);
  // Openings at 0 s and 2 s; the extra 1000 ms stops halfway to the next check.
  advance(std::chrono::milliseconds(2000));
  advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(waitForOpened(2).size(), 2u);
  // The client starts at 3 s; the real-time wait below only makes sure the process is visible
  // before the clock moves.
  ASSERT_TRUE(test::startClient(root, FixtureClient::VMwareHorizon));
  // Seen once its process runs from the bundle (a bounded wait for the process).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!other.isClientRunning(RemoteDesktopClient::Horizon) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reaching 4 s, the check finds Horizon running and reports success without a third opening, so
  // the log keeps 2 lines.
  advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(second.calls(), std::vector<std::string>{"onVmwareAppLaunchSuccess"});
  EXPECT_EQ(opened().size(), 2u);
}

// A launch that cannot go on ends in the client's launch error instead of waiting forever.
TEST_F(RemoteDesktopClients, LaunchWithoutUsableVersioningDataEndsInLaunchError) {
  struct Case {
    const char* name;
    RemoteDesktopClient client;
    FixtureClient installed;
    // A null json gives an empty versioning object rather than an entry.
    json entry;  // nullptr: no versioning data at all
    const char* callback;
  };
  // The entry has no minimum-version, which each launch below is expected to treat as unusable.
  const json noMinimum = {{"installation-type", "on-demand"}, {"download-urls", {{"x64", "https://hub.example/c"}}}};
  const Case cases[] = {
      {"Horizon, no minimum", RemoteDesktopClient::Horizon, FixtureClient::VMwareHorizon, noMinimum,
       "onVmwareAppLaunchError"},
      {"Parallels, no minimum", RemoteDesktopClient::Parallels, FixtureClient::Parallels, noMinimum,
       "onParallelsAppLaunchError"},
      {"Remote Desktop, no minimum", RemoteDesktopClient::WVD, FixtureClient::RemoteDesktop, noMinimum,
       "onWVDClientMSRDAppLaunchError"},
      {"Horizon, empty versioning data", RemoteDesktopClient::Horizon, FixtureClient::VMwareHorizon, nullptr,
       "onVmwareAppLaunchError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate recorder;
    // A fresh launcher and recorder per case keep callbacks apart; the loop and clock are shared.
    ComService launcher(
        &recorder, 7,
        ComServiceInstaller::Collaborators{paths, nullptr, std::make_shared<LinuxWorkspace>(paths), clock},
        [] { return nullptr; }, loop, nullptr);
    fs::remove_all(root / "/Applications");
    test::installClient(root, c.installed, "1.0");
    const json response =
        c.entry.is_null() ? json::object() : versioning(std::string(traitsOf(c.client).versioningKey), c.entry);
    const json request = protocolLaunch("vmware-view://desk.example/pool");
    // Each client goes through its own launch method.
    switch (c.client) {
      case RemoteDesktopClient::Horizon: launcher.launchVmwareResource(request, response); break;
      case RemoteDesktopClient::Parallels: launcher.launchParallelsResource(request, response); break;
      case RemoteDesktopClient::WVD: launcher.launchWVDClientMSRD(request, response); break;
    }
    // Ten seconds covers several 2 s steps, so any pending timer has run before exactly one
    // callback is required.
    advance(std::chrono::seconds(10));
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{c.callback});
  }
  // The log is not cleared between cases, so this covers all four: no launch reached the opener.
  EXPECT_TRUE(opened().empty());
}

// The poller ends at a final status, when the file cannot be read, and when the helper's
// job cannot end any more: the record stops moving, the helper holds no job, or the helper
// cannot be reached. A record that moves now and then is followed as long as it takes.
TEST_F(RemoteDesktopClients, StatusFilePollingEndsAtAFinalStatusOrAnUnreadableFile) {
  const fs::path file = statusFile();
  // ASSERT inside the lambda returns only from the lambda; the test continues after a failed
  // write.
  auto write = [&](const std::string& status) { ASSERT_TRUE(plist::writeFileAtomically(file, {{"status", status}})); };

  std::vector<bool> outcomes;
  write("initiated");
  service->launchParallelsWhenInstalled(std::nullopt, file, [&](bool ok) { outcomes.push_back(ok); });
  // A change of status starts the 30-minute limit again: 9 min, a change, then 29 min makes 38 min
  // in all with no outcome.
  advance(std::chrono::minutes(9));
  write("downloadCompleted");
  advance(std::chrono::minutes(29));
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(fs::exists(file));
  write("installCompleted");
  // One 2 s poll reads installCompleted, reports true and deletes the file.
  advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(file)) << "a final status deletes the file";

  struct Stuck {
    const char* name;
    std::function<void()> fault;
    std::chrono::milliseconds endsAfter;
  };
  // endsAfter is how long after the fault the poller gives up: 30 min for a record that no longer
  // changes, one 2 s poll for a helper fault.
  const Stuck stuck[] = {
      {"the record stops moving", [] {}, std::chrono::minutes(30)},
      {"the helper holds no job", [&] { helper.setJobState("none"); }, std::chrono::seconds(2)},
      {"the helper cannot be reached", [&] { helper.setReachable(false); }, std::chrono::seconds(2)},
  };
  for (const auto& c : stuck) {
    SCOPED_TRACE(c.name);
    // The helper is reset before each case, since the previous case left a fault in place.
    helper.setJobState("running");
    helper.setReachable(true);
    outcomes.clear();
    write("downloadCompleted");
    service->launchParallelsWhenInstalled(std::nullopt, file, [&](bool ok) { outcomes.push_back(ok); });
    // A zero step runs what is due at once, so the first poll sees a healthy helper before the
    // fault is applied.
    advance(std::chrono::milliseconds(0));
    c.fault();
    // Stops 2 s short of the end, e.g. at 29:58 for 30 min; the final 2 s step crosses it.
    advance(c.endsAfter - std::chrono::seconds(2));
    EXPECT_TRUE(outcomes.empty());
    advance(std::chrono::seconds(2));
    EXPECT_EQ(outcomes, std::vector<bool>{false});
  }
  helper.setReachable(true);

  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file at all
    bool withLaunch;
    std::vector<std::string> callbacks;
    std::vector<bool> completion;
  };
  // With a launch the client's launch error is reported and the completion is not called; without
  // one the installation error is reported and the completion gets false.
  const Case cases[] = {
      {"not a property list, launching", "\x01\x02 not a plist", true, {"onVmwareAppLaunchError"}, {}},
      {"missing file, installing", nullptr, false, {"onVmwareInstallationError"}, {false}},
      {"download failed, launching", "downloadFailed", true, {"onVmwareAppLaunchError"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate recorder;
    ComService poller(&recorder, 7,
                      ComServiceInstaller::Collaborators{paths, nullptr, std::make_shared<LinuxWorkspace>(paths), clock},
                      [] { return nullptr; }, loop, nullptr);
    fs::remove(file);
    // downloadFailed is written as a real property list status; other contents go in as raw bytes.
    if (c.contents && std::string(c.contents) == "downloadFailed") {
      write(c.contents);
    } else if (c.contents) {
      std::ofstream(file) << c.contents;
    }
    std::vector<bool> completion;
    poller.launchVMWareWhenInstalled(c.withLaunch ? ComService::LaunchRequest(protocolLaunch("vmware-view://d"))
                                                  : std::nullopt,
                                     file, [&](bool ok) { completion.push_back(ok); });
    // 100 ms is short of the first 2 s poll, so the outcome must come from the read made at the
    // start.
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.calls(), c.callbacks);
    EXPECT_EQ(completion, c.completion);
    // The file is gone in every case, even when it was unreadable or never existed.
    EXPECT_FALSE(fs::exists(file));
  }
}

// A client installation the helper never had, or whose helper went away while it ran, ends
// in the flow's error and then says that the helper could not be reached; one the helper
// took and lost does not.
TEST_F(RemoteDesktopClients, AnUnreachableHelperEndsTheInstallationSayingSo) {
  // On-demand Parallels with minimum 19.4; Applications is emptied per case, so an installation is
  // always required.
  const json response = versioning(std::string(traitsOf(RemoteDesktopClient::Parallels).versioningKey),
                                   {{"installation-type", "on-demand"},
                                    {"minimum-version", "19.4"},
                                    {"download-urls", {{"x64", "https://hub.example/c"}}}});
  struct Case {
    const char* name;
    bool reachableAtStart;
    std::function<void()> fault;  // once the installation is under way
    bool withLaunch;
    std::vector<std::string> calls;
  };
  // The installing callback comes first, then the flow's error, then onHelperUnreachable last.
  const std::vector<std::string> launchFailed = {"onParallelsInstallingOrUpdating", "onParallelsAppLaunchError",
                                                 "onHelperUnreachable"};
  const std::vector<std::string> installFailed = {"onParallelsInstallingOrUpdating",
                                                  "onParallelsInstallationError", "onHelperUnreachable"};
  const Case cases[] = {
      {"unreachable from the start, launching", false, [] {}, true, launchFailed},
      {"unreachable from the start, installing", false, [] {}, false, installFailed},
      {"gone while it ran, launching", true, [&] { helper.setReachable(false); }, true, launchFailed},
      {"the job gone, the helper there", true, [&] { helper.setJobState("none"); }, true,
       {"onParallelsInstallingOrUpdating", "onParallelsAppLaunchError"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reachability is set before the launcher is built, so "unreachable from the start" holds from
    // its first use of the helper.
    helper.setReachable(c.reachableAtStart);
    helper.setJobState("running");
    fs::remove_all(root / "/Applications");
    RecordingDelegate recorder;
    ComService launcher(
        &recorder, 7,
        ComServiceInstaller::Collaborators{paths, nullptr, std::make_shared<LinuxWorkspace>(paths), clock},
        [] { return nullptr; }, loop, &helper);
    if (c.withLaunch) {
      launcher.launchParallelsResource(protocolLaunch("vmware-view://d"), response);
    } else {
      launcher.installParallels(response, std::nullopt, nullptr);
    }
    // The fault comes 100 ms after the start, while the installation is under way; the 4 s that
    // follow span two 2 s polls.
    advance(std::chrono::milliseconds(100));
    c.fault();
    advance(std::chrono::seconds(4));
    EXPECT_EQ(recorder.calls(), c.calls);
    // Every case leaves no status file behind, whichever way it ended.
    EXPECT_FALSE(fs::exists(statusFile()));
  }
  helper.setReachable(true);
}

}  // namespace
}  // namespace lv
