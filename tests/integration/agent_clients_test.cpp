// The remote-desktop clients kept current and launched by the agent in this process, with
// the real helper installing fixture clients (as root) from hubsim, and a manual clock for
// the agent's 2 s polls and hourly and daily timers.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "support/AgentHarness.h"
#include "support/FixtureClients.h"
#include "support/HeadlessAgent.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FixtureClient;
using test::HeadlessAgent;

constexpr auto kHour = std::chrono::hours(1);

class AgentClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper installs the clients";
    freshAgent();
  }

  // A new machine, Hub and helper, for one case of a table.
  void freshAgent() {
    if (agent) test::stopProcessesUnder(agent->root().path());
    agent.reset();
    agent = std::make_unique<HeadlessAgent>(HeadlessAgent::Options{.consoleUser = "nobody", .startNow = false});
  }

  void TearDown() override {
    if (agent) test::stopProcessesUnder(agent->root().path());
  }

  // The client's entry of the Hub's versioning document.
  void hubClient(FixtureClient client, std::vector<std::string> settings) {
    std::vector<std::string> args = {"institution", "client", HeadlessAgent::kInstitution,
                                     test::infoOf(client).versioningKey};
    args.insert(args.end(), settings.begin(), settings.end());
    agent->hub().cli(args);
  }

  // hubsim serves the client's installer of this version under the name its document gives.
  void publish(FixtureClient client, const std::string& version) {
    test::packClientInstaller(agent->root(), client, version,
                              agent->hub().stateDir() / "files" / test::infoOf(client).installerFile);
  }

  std::optional<std::string> installedVersion(FixtureClient client) const {
    return test::installedVersion(agent->root(), client);
  }

  bool waitUntilRunning(FixtureClient client) const {
    const std::string program = (agent->root() / (std::string("/Applications/") + test::infoOf(client).bundleName +
                                                ".app/Contents/MacOS/client"))
                                    .string();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (pid_t pid : test::processesUnder(agent->root().path())) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == program) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<std::string> waitForOpened(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (agent->openedUrls().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return agent->openedUrls();
  }

  // Hands the portal's request to the client's launch, as the router does, and lets the
  // agent take it up.
  void launch(FixtureClient client, const std::string& applicationType, const std::string& message) {
    const json request = {{"application-type", applicationType}, {"request-data", {{"message", message}}}};
    agent->inBackground([request, client](AppDelegate& app) {
      ComService& service = *app.context().comService;
      if (client == FixtureClient::Parallels) service.launchParallelsResource(request, app.versioningResponse());
      else if (client == FixtureClient::RemoteDesktop) service.launchWVDClientMSRD(request, app.versioningResponse());
      else service.launchVmwareResource(request, app.versioningResponse());
    });
    agent->settle();
  }

  bool windowVisible() const { return agent->lastModelValue("windowVisibleValue") == json(true); }
  std::size_t helperDownloads() const { return test::countOf(agent->helper().log(), "download : "); }
  int pendingOperations() { return agent->app().executor().numberOfOperationsInQueue(); }

  std::unique_ptr<HeadlessAgent> agent;
};

// A launch whose client is missing has the helper install it from the Hub's installer and
// then opens the resource: Horizon and Parallels by their URL (Horizon until its client
// runs), Remote Desktop by starting the application.
TEST_F(AgentClients, LaunchInstallsAMissingClientThroughTheHelperThenLaunches) {
  struct Case {
    FixtureClient client;
    const char* applicationType;
    const char* message;
    const char* installingState;
    const char* errorState;
  };
  const Case cases[] = {
      {FixtureClient::VMwareHorizon, "protocol", "vmware-view://desk.example/pool?user=ada",
       "setVmwareInstallingOrUpdatingState", "setVmwareLaunchErrorState"},
      {FixtureClient::Parallels, "protocol", "tuxclient://farm.example/app", "setParallelsInstallingOrUpdatingState",
       "setParallelsLaunchErrorState"},
      {FixtureClient::RemoteDesktop, "microsoft-wvd", "ms-rd://unused", "setWVDClientMSRDInstallingOrUpdatingState",
       "setWVDClientMSRDLaunchErrorState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::infoOf(c.client).bundleName);
    freshAgent();
    publish(c.client, "30.1");
    hubClient(c.client, {"--minimum-version", "30"});
    agent->start();

    launch(c.client, c.applicationType, c.message);
    ASSERT_TRUE(fs::exists(agent->statusFile())) << agent->agentLog();
    ASSERT_TRUE(agent->advanceUntil([&] { return !fs::exists(agent->statusFile()); }))
        << agent->agentLog() << agent->helper().log();
    EXPECT_EQ(installedVersion(c.client), "30.1");
    EXPECT_TRUE(agent->entered(c.installingState));

    if (c.client == FixtureClient::RemoteDesktop) {
      EXPECT_TRUE(waitUntilRunning(c.client)) << "started by the agent";
      EXPECT_TRUE(agent->openedUrls().empty());
    } else {
      const auto urls = waitForOpened(1);
      ASSERT_FALSE(urls.empty());
      for (const auto& url : urls) EXPECT_EQ(url, c.message);
    }
    if (c.client == FixtureClient::VMwareHorizon) {
      // The URL handler starts the client; the next look finds it.
      ASSERT_TRUE(test::startClient(agent->root(), c.client));
      ASSERT_TRUE(waitUntilRunning(c.client));
    }
    agent->advance(std::chrono::seconds(4));
    EXPECT_FALSE(agent->entered(c.errorState)) << agent->agentLog();
    EXPECT_FALSE(windowVisible()) << "hidden after the launch";
    EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
    EXPECT_EQ(helperDownloads(), 1u);
  }
}

// Once Parallels is installed, only a protocol request is launched through it: any other
// type is logged as unknown and ends in the launch error, with nothing opened.
TEST_F(AgentClients, ParallelsInstalledForANonProtocolRequestIsAnUnknownLaunch) {
  publish(FixtureClient::Parallels, "30.1");
  hubClient(FixtureClient::Parallels, {"--minimum-version", "30"});
  agent->start();
  launch(FixtureClient::Parallels, "mac-local-app-launch", "tuxclient://farm.example/app");
  ASSERT_TRUE(agent->advanceUntil([&] { return agent->entered("setParallelsLaunchErrorState"); }))
      << agent->agentLog() << agent->helper().log();
  const std::string log = agent->agentLog();
  EXPECT_NE(log.find("Parallels launch request type is: mac-local-app-launch"), std::string::npos);
  EXPECT_NE(log.find("Unknown Parallels launch request."), std::string::npos);
  EXPECT_EQ(installedVersion(FixtureClient::Parallels), "30.1");
  EXPECT_TRUE(agent->openedUrls().empty());
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
}

// An outdated Omnissa build is updated like any Horizon client: the helper is asked for
// "com.vmware.horizon", and the launch URL then opens the newer build's scheme.
TEST_F(AgentClients, OutdatedOmnissaBuildIsUpdatedUnderTheVMwareIdentifier) {
  test::installClient(agent->root(), FixtureClient::OmnissaHorizon, "2306");
  publish(FixtureClient::OmnissaHorizon, "2406");
  hubClient(FixtureClient::VMwareHorizon,
            {"--minimum-version", "2406", "--file", test::infoOf(FixtureClient::OmnissaHorizon).installerFile});
  agent->start();
  launch(FixtureClient::VMwareHorizon, "protocol", "vmware-view://desk.example/pool");
  ASSERT_TRUE(agent->advanceUntil([&] { return installedVersion(FixtureClient::OmnissaHorizon) == "2406"; }))
      << agent->agentLog() << agent->helper().log();
  EXPECT_NE(agent->helper().log().find("\"bundleId\": \"com.vmware.horizon\""), std::string::npos)
      << agent->helper().log();
  EXPECT_NE(agent->agentLog().find("Update is necessary. Start Horizon update."), std::string::npos);
  ASSERT_TRUE(agent->advanceUntil([&] { return !agent->openedUrls().empty(); }));
  EXPECT_EQ(agent->openedUrls().front(), "horizon-client://desk.example/pool");
}

// The helper could not download the installer: the launch ends in the client's launch
// error, the status file is gone and the menu no longer says it is installing.
TEST_F(AgentClients, FailedDownloadEndsTheLaunchInTheLaunchErrorState) {
  hubClient(FixtureClient::VMwareHorizon, {"--file", "Not-Served.dmg"});
  agent->start();
  launch(FixtureClient::VMwareHorizon, "protocol", "vmware-view://desk.example/pool");
  ASSERT_TRUE(agent->advanceUntil([&] { return agent->entered("setVmwareLaunchErrorState"); }))
      << agent->agentLog() << agent->helper().log();
  EXPECT_FALSE(fs::exists(agent->statusFile()));
  EXPECT_NE(agent->helper().log().find("HTTP request failed with status code 404"), std::string::npos);
  EXPECT_NE(agent->agentLog().find("Horizon installation failed."), std::string::npos);
  EXPECT_TRUE(windowVisible());
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  EXPECT_TRUE(agent->openedUrls().empty());
}

// With the helper gone the launch cannot install its client: it ends in the launch error,
// saying that the installation service is not running, with "Quit" back.
TEST_F(AgentClients, AClientInstallationWithTheHelperGoneSaysSo) {
  hubClient(FixtureClient::VMwareHorizon, {});
  agent->start();
  agent->helper().kill();
  launch(FixtureClient::VMwareHorizon, "protocol", "vmware-view://desk.example/pool");
  ASSERT_TRUE(agent->advanceUntil([&] { return agent->entered("setVmwareLaunchErrorState"); })) << agent->agentLog();
  agent->settle();
  const auto text = agent->lastModelValue("additionalInformationValue");
  ASSERT_TRUE(text && text->is_string());
  EXPECT_NE(text->get<std::string>().find("installation service is not running"), std::string::npos) << *text;
  EXPECT_EQ(agent->menuTitles().back(), "Quit");
  EXPECT_FALSE(fs::exists(agent->statusFile()));
}

// At startup a missing "pre-deploy" client is installed with the window up, whether the
// chain reaches it at once (Horizon, on the background queue) or on the main queue
// (Parallels); the window goes once the chain has checked every client, and the daily
// check is armed.
TEST_F(AgentClients, StartupInstallsAMissingPreDeployClientWithTheWindowShown) {
  struct Case {
    FixtureClient client;
    const char* version;
    const char* installingState;
    const char* installedLine;
    const char* hideLine;  // Remote Desktop, the last client, ends its own chain with the delayed hide
  };
  const Case cases[] = {
      {FixtureClient::Parallels, "19.4", "setParallelsInstallingOrUpdatingState",
       "Parallels Client installed successfully.", "!!! Window HIDE !!!"},
      {FixtureClient::VMwareHorizon, "2406", "setVmwareInstallingOrUpdatingState", "Horizon Installed Successfully.",
       "!!! Window HIDE !!!"},
      {FixtureClient::RemoteDesktop, "10.9.5", "setWVDClientMSRDInstallingOrUpdatingState",
       "WVDClientMSRD installed successfully.", "!!! Window HIDE - delayed/delay !!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::infoOf(c.client).bundleName);
    freshAgent();
    publish(c.client, c.version);
    hubClient(c.client, {"--installation-type", "pre-deploy"});
    agent->start();
    EXPECT_EQ(pendingOperations(), 1) << agent->agentLog();
    EXPECT_TRUE(windowVisible()) << "kept up while the client installs";
    EXPECT_TRUE(agent->entered(c.installingState));

    ASSERT_TRUE(agent->advanceUntil([&] { return pendingOperations() == 0; })) << agent->agentLog()
                                                                                << agent->helper().log();
    EXPECT_EQ(installedVersion(c.client), c.version);
    const std::string log = agent->agentLog();
    EXPECT_NE(log.find(c.installedLine), std::string::npos);
    EXPECT_NE(log.find("WVDClientMSRD installation type is: "), std::string::npos) << "the chain went on";
    EXPECT_NE(log.find(c.hideLine, log.find(c.installedLine)), std::string::npos);
    agent->advance(std::chrono::seconds(1));
    EXPECT_FALSE(windowVisible());
    EXPECT_TRUE(agent->app().clientUpdates().hasTimer());
    EXPECT_EQ(agent->app().clientUpdates().scheduleTimeInterval(), 86400);
    EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  }
}

// Whatever the startup chain finds, the clients are checked again daily: with every
// client current nothing is installed, and 24 hours later the timer fetches fresh
// versioning data and runs the chain; it keeps repeating.
TEST_F(AgentClients, StartupWithEveryClientCurrentArmsTheDailyCheck) {
  test::installClient(agent->root(), FixtureClient::VMwareHorizon, "2406");
  test::installClient(agent->root(), FixtureClient::Parallels, "19.4");
  for (auto client : {FixtureClient::VMwareHorizon, FixtureClient::Parallels, FixtureClient::RemoteDesktop})
    hubClient(client, {"--installation-type", "pre-deploy", "--minimum-version", "1"});
  test::installClient(agent->root(), FixtureClient::RemoteDesktop, "10.9");
  agent->start();
  const auto& updates = agent->app().clientUpdates();
  EXPECT_TRUE(updates.hasTimer());
  EXPECT_EQ(updates.scheduleTimeInterval(), 86400);
  EXPECT_EQ(test::countOf(agent->agentLog(), "timer set to run after 86400.000000 seconds"), 1u);
  const auto versionRequests = agent->hub().requestsTo("version").size();

  agent->advance(std::chrono::hours(23));
  EXPECT_EQ(test::countOf(agent->agentLog(), "timer is fired"), 0u);
  agent->advance(std::chrono::hours(1));
  ASSERT_TRUE(agent->advanceUntil([&] { return agent->hub().requestsTo("version").size() == versionRequests + 1; }));
  agent->advance(std::chrono::hours(24));
  const std::string log = agent->agentLog();
  EXPECT_EQ(test::countOf(log, "timer is fired"), 2u);
  EXPECT_EQ(test::countOf(log, "WVDClientMSRD installation type is: pre-deploy"), 3u) << "startup and two checks";
  EXPECT_EQ(helperDownloads(), 0u);
  EXPECT_EQ(test::countOf(log, "timer set to run after"), 1u) << "the timer repeats; nothing re-arms it";
}

// A pre-deploy installation that fails ends the chain with the client's installation
// error on screen and the hourly timer armed to try again.
TEST_F(AgentClients, FailedPreDeployInstallationEndsTheChainAndRetriesHourly) {
  hubClient(FixtureClient::VMwareHorizon, {"--installation-type", "pre-deploy", "--file", "Not-Served.dmg"});
  hubClient(FixtureClient::Parallels, {"--installation-type", "pre-deploy"});
  agent->start();
  ASSERT_TRUE(agent->advanceUntil([&] { return pendingOperations() == 0; })) << agent->agentLog();
  const std::string log = agent->agentLog();
  EXPECT_NE(log.find("Failed to install Horizon"), std::string::npos);
  EXPECT_EQ(log.find("Parallels' installation type is"), std::string::npos) << "the chain ended at Horizon";
  EXPECT_TRUE(agent->entered("setVmwareInstallationError"));
  EXPECT_TRUE(windowVisible());
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  const auto& updates = agent->app().clientUpdates();
  EXPECT_TRUE(updates.hasTimer());
  EXPECT_EQ(updates.scheduleTimeInterval(), 3600);
}

// An installed client below the minimum is left to the hourly timer at startup.
TEST_F(AgentClients, StartupLeavesAnOutdatedClientToTheHourlyTimer) {
  test::installClient(agent->root(), FixtureClient::VMwareHorizon, "2300");
  publish(FixtureClient::VMwareHorizon, "2406");
  hubClient(FixtureClient::VMwareHorizon, {"--installation-type", "pre-deploy"});
  agent->start();
  const auto& updates = agent->app().clientUpdates();
  EXPECT_TRUE(updates.isTimerScheduled());
  EXPECT_EQ(updates.scheduleTimeInterval(), 3600);
  EXPECT_TRUE(updates.hasTimer());
  EXPECT_FALSE(windowVisible());
  EXPECT_FALSE(fs::exists(agent->statusFile())) << "no installation was requested";
  EXPECT_EQ(helperDownloads(), 0u);
  EXPECT_EQ(installedVersion(FixtureClient::VMwareHorizon), "2300");
}

// The timer's check skips a client in use: with Horizon running the chain starts at
// Parallels; with all three running only the timer is set again.
TEST_F(AgentClients, TimerDefersClientsInUse) {
  test::installClient(agent->root(), FixtureClient::VMwareHorizon, "2300");
  test::installClient(agent->root(), FixtureClient::Parallels, "19.0");
  test::installClient(agent->root(), FixtureClient::RemoteDesktop, "10.9");
  publish(FixtureClient::Parallels, "19.4");
  for (auto client : {FixtureClient::VMwareHorizon, FixtureClient::Parallels, FixtureClient::RemoteDesktop})
    hubClient(client, {"--installation-type", "pre-deploy"});
  agent->start();
  ASSERT_TRUE(agent->app().clientUpdates().hasTimer());
  ASSERT_TRUE(test::startClient(agent->root(), FixtureClient::VMwareHorizon));
  ASSERT_TRUE(waitUntilRunning(FixtureClient::VMwareHorizon));

  agent->advance(kHour);
  ASSERT_TRUE(agent->advanceUntil([&] { return pendingOperations() == 0 && helperDownloads() == 1; }))
      << agent->agentLog() << agent->helper().log();
  ASSERT_TRUE(agent->advanceUntil([&] { return installedVersion(FixtureClient::Parallels) == "19.4"; }));
  std::string log = agent->agentLog();
  EXPECT_EQ(test::countOf(log, "timer is fired"), 1u);
  EXPECT_NE(log.find("Horizon is running, update deferred"), std::string::npos);
  EXPECT_EQ(installedVersion(FixtureClient::VMwareHorizon), "2300") << "not replaced while in use";
  EXPECT_TRUE(waitUntilRunning(FixtureClient::VMwareHorizon));
  EXPECT_FALSE(windowVisible()) << "a timer-driven installation does not bring the window up";

  ASSERT_TRUE(test::startClient(agent->root(), FixtureClient::Parallels));
  ASSERT_TRUE(test::startClient(agent->root(), FixtureClient::RemoteDesktop));
  ASSERT_TRUE(waitUntilRunning(FixtureClient::Parallels));
  ASSERT_TRUE(waitUntilRunning(FixtureClient::RemoteDesktop));
  const std::size_t timersSet = test::countOf(log, "timer set to run after 3600.000000 seconds");
  const std::size_t versionRequests = agent->hub().requestsTo("version").size();
  agent->advance(kHour);
  log = agent->agentLog();
  EXPECT_EQ(test::countOf(log, "timer is fired"), 2u);
  for (const char* deferred : {"Horizon is running, update deferred", "Parallels is running, update deferred",
                               "WVD is running, update deferred"})
    EXPECT_NE(log.find(deferred), std::string::npos) << deferred;
  EXPECT_EQ(test::countOf(log, "timer set to run after 3600.000000 seconds"), timersSet + 1);
  EXPECT_EQ(agent->hub().requestsTo("version").size(), versionRequests + 1) << "fresh versioning data";
  EXPECT_EQ(helperDownloads(), 1u) << "nothing installed";
  EXPECT_TRUE(agent->app().clientUpdates().hasTimer());
}

// A timer run says once that a client in use waits, whichever client it is: the check
// finds it running, and the chain that runs past it does not say so again.
TEST_F(AgentClients, TimerSaysOnceThatARunningClientWaits) {
  struct Case {
    FixtureClient running;
    const char* deferred;
  };
  const Case cases[] = {
      {FixtureClient::VMwareHorizon, "Horizon is running, update deferred"},
      {FixtureClient::Parallels, "Parallels is running, update deferred"},
      {FixtureClient::RemoteDesktop, "WVD is running, update deferred"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deferred);
    freshAgent();
    test::installClient(agent->root(), FixtureClient::VMwareHorizon, "2406");
    test::installClient(agent->root(), FixtureClient::Parallels, "19.4");
    test::installClient(agent->root(), FixtureClient::RemoteDesktop, "10.9");
    for (auto client : {FixtureClient::VMwareHorizon, FixtureClient::Parallels, FixtureClient::RemoteDesktop})
      hubClient(client, {"--installation-type", "pre-deploy", "--minimum-version", "1"});
    agent->start();
    ASSERT_TRUE(test::startClient(agent->root(), c.running));
    ASSERT_TRUE(waitUntilRunning(c.running));
    agent->app().setupScheduler(3600);
    agent->advance(kHour);
    ASSERT_TRUE(agent->advanceUntil([&] { return pendingOperations() == 0; }));
    const std::string log = agent->agentLog();
    EXPECT_EQ(test::countOf(log, "timer is fired"), 1u);
    EXPECT_EQ(test::countOf(log, c.deferred), 1u) << log;
    EXPECT_EQ(test::countOf(log, "WVDClientMSRD installation type is: pre-deploy"), 2u) << "the chain ran to the end";
    test::stopProcessesUnder(agent->root().path());
  }
}

// CPU time of the calling thread: what the main thread itself spends, however busy the
// machine is.
std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// With 2,000 applications installed, a look through "/Applications" reads 2,000 property
// lists. The chain's checks make such looks (up to four for Horizon) and never on the main
// queue: no turn of the agent's main queue takes more than 50 ms of the main thread's CPU
// time. CPU time, not wall time, so that a loaded machine cannot fail the test; one look at
// 2,000 bundles costs well above that bound.
TEST_F(AgentClients, ChainChecksLookThroughApplicationsOffTheMainQueue) {
  const std::string info = *lv::plist::toXml([] {
    json dictionary = {{"CFBundleExecutable", "run"}, {"CFBundlePackageType", "APPL"}};
    for (int key = 0; key < 30; ++key) dictionary["LVKey" + std::to_string(key)] = "a value of an ordinary length";
    return dictionary;
  }());
  for (int n = 0; n < 2000; ++n) {
    std::string plist = info;
    plist.insert(plist.find("<dict>") + 6, "<key>CFBundleIdentifier</key><string>com.example.bulk" +
                                                std::to_string(n) + "</string>");
    agent->root().write("/Applications/Bulk " + std::to_string(n) + ".app/Contents/Info.plist", plist);
  }
  test::installClient(agent->root(), FixtureClient::VMwareHorizon, "2406");
  hubClient(FixtureClient::VMwareHorizon, {"--installation-type", "pre-deploy", "--minimum-version", "1"});
  // Parallels is missing: its check looks through every bundle, and its installer is not served.
  hubClient(FixtureClient::Parallels, {"--installation-type", "pre-deploy", "--file", "Not-Served.pkg"});
  agent->setBehavior("disable-pre-deploy", "1");
  agent->start();
  agent->setBehavior("disable-pre-deploy", "0");

  std::chrono::nanoseconds longest{0};
  const auto turn = [&](const std::function<void()>& run) {
    const auto before = threadCpuTime();
    run();
    longest = std::max(longest, threadCpuTime() - before);
  };
  agent->app().setupScheduler(3600);
  turn([&] { agent->runMain(); });
  turn([&] { agent->advanceMain(std::chrono::duration_cast<std::chrono::milliseconds>(kHour)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (agent->agentLog().find("Failed to install Parallels.") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << agent->agentLog();
    agent->app().backgroundQueue().drain();
    turn([&] { agent->runMain(); });
    // The helper downloads in real time; the agent polls its status file in clock time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    turn([&] { agent->advanceMain(std::chrono::milliseconds(2000)); });
  }
  const std::string log = agent->agentLog();
  EXPECT_EQ(test::countOf(log, "timer is fired"), 1u);
  EXPECT_NE(log.find("Current Omnissa version is: (null)"), std::string::npos) << "Horizon's check looked";
  EXPECT_NE(log.find("Starting Parallels installation/update..."), std::string::npos);
  EXPECT_LT(longest, std::chrono::milliseconds(50));
}

// A timer run without an institution id, or with no versioning data from the Hub, ends
// after its line: the icon turns idle, the window goes, and no client is checked.
TEST_F(AgentClients, TimerRunWithoutInstitutionOrVersioningDataEndsAfterItsLine) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* line;
  };
  const Case cases[] = {
      {"no institution id",
       [&] { agent->app().utilityTools().writeToUserConfigurationFile("institution-id", ""); },
       "Institution id is not found in the configuration file."},
      {"empty versioning data",
       [&] { agent->hub().cli({"institution", "versioning", HeadlessAgent::kInstitution, "--json", "{}"}); },
       "Failed to find versionig data from the Hub."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshAgent();
    agent->start();
    c.setUp();
    agent->app().windowModel().setWindowVisibleValue(true);
    agent->app().statusMenu().addItemToMenuWithTitle("Lumivane is validating");  // the busy icon
    agent->app().setupScheduler(3600);
    const auto mark = agent->lineCount();
    agent->advance(kHour);
    const std::string log = agent->agentLog();
    EXPECT_EQ(test::countOf(log, "timer is fired"), 1u);
    EXPECT_EQ(test::countOf(log, c.line), 1u) << log;
    EXPECT_EQ(test::countOf(log, "Horizon's installation type is: "), 1u) << "only the startup chain";
    EXPECT_FALSE(windowVisible());
    std::string icon;
    for (const auto& j : agent->lines(mark))
      if (j.is_object() && j.value("event", "") == "icon") icon = j.value("image", "");
    EXPECT_EQ(icon, "icon_small") << "the icon turns idle";
    EXPECT_EQ(test::countOf(log, "timer set to run after 3600.000000 seconds"), 1u) << "the run does not re-arm it";
    EXPECT_TRUE(agent->app().clientUpdates().hasTimer()) << "the timer keeps running";
    EXPECT_EQ(agent->app().clientUpdates().scheduleTimeInterval(), 3600);
  }
  // The empty answer replaces the versioning data cached at the start.
  EXPECT_TRUE(agent->app().versioningResponse().empty());
}

// The remote-desktop callbacks' own effects: a launch's success waits 500 ms before the
// activity lines go and the window hides; an installation error shows the window and arms
// the hourly timer.
TEST_F(AgentClients, CallbacksDelayLaunchSuccessAndRetryFailedInstallationsHourly) {
  agent->start();
  auto& app = agent->app();
  app.statusMenu().addItemToMenuWithTitle("Lumivane is installing Parallels client");
  app.statusMenu().addItemToMenuWithTitle("Lumivane is launching application");
  app.windowModel().setWindowVisibleValue(true);
  agent->settle();
  const auto shows = [&](const char* title) {
    const auto titles = agent->menuTitles();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  };
  const auto hidesBefore = test::countOf(agent->agentLog(), "!!! Window HIDE - delayed/delay !!!");
  app.onParallelsAppLaunchSuccess();
  agent->advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(shows("Lumivane is launching application"));
  EXPECT_EQ(test::countOf(agent->agentLog(), "!!! Window HIDE - delayed/delay !!!"), hidesBefore);
  agent->advance(std::chrono::milliseconds(1));
  // Both activity lines went: the menu is back at its idle line.
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  EXPECT_EQ(test::countOf(agent->agentLog(), "!!! Window HIDE - delayed/delay !!!"), hidesBefore + 1);
  agent->advance(std::chrono::seconds(1));
  EXPECT_FALSE(windowVisible());

  app.statusMenu().addItemToMenuWithTitle("Lumivane is installing Horizon client");
  app.onVmwareInstallationError();
  agent->settle();
  EXPECT_TRUE(agent->entered("setVmwareInstallationError"));
  EXPECT_TRUE(windowVisible()) << "shown";
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  EXPECT_EQ(app.clientUpdates().scheduleTimeInterval(), 3600);

  app.setupScheduler(86400);
  app.statusMenu().addItemToMenuWithTitle("Lumivane is installing Parallels client");
  app.onParallelsInstallationError();
  agent->settle();
  EXPECT_TRUE(agent->entered("setParallelsInstallationError"));
  EXPECT_EQ(agent->menuTitles().front(), "Lumivane is running");
  EXPECT_EQ(app.clientUpdates().scheduleTimeInterval(), 3600);
  EXPECT_TRUE(app.clientUpdates().hasTimer());
}

// With pre-deploy disabled by the administrator neither startup nor the timer installs
// anything; the timer's check only says why.
TEST_F(AgentClients, DisabledPreDeployLeavesTheTimerCheckToItsLogLine) {
  agent->setBehavior("disable-pre-deploy", "1");
  publish(FixtureClient::Parallels, "19.4");
  hubClient(FixtureClient::Parallels, {"--installation-type", "pre-deploy"});
  agent->start();
  const auto versionRequests = agent->hub().requestsTo("version").size();
  agent->app().setupScheduler(3600);
  agent->advance(kHour);
  const std::string log = agent->agentLog();
  EXPECT_EQ(test::countOf(log, "timer is fired"), 1u);
  EXPECT_EQ(test::countOf(log, "disable-pre-deploy option set to 1 in Lumivane configuration file."), 2u)
      << "at startup and at the timer's check";
  EXPECT_EQ(agent->hub().requestsTo("version").size(), versionRequests);
  EXPECT_EQ(helperDownloads(), 0u);
  EXPECT_FALSE(installedVersion(FixtureClient::Parallels).has_value());
}

// Sleep drops the timer; wake sets it up again with the interval it had.
TEST_F(AgentClients, TimerRepeatSurvivesSleepAndWake) {
  agent->start();
  auto& app = agent->app();
  app.setupScheduler(3600);
  agent->advance(std::chrono::minutes(30));
  app.receiveSleepNote();
  EXPECT_FALSE(app.clientUpdates().hasTimer());
  agent->advance(3 * kHour);
  EXPECT_EQ(test::countOf(agent->agentLog(), "timer is fired"), 0u);
  app.receiveWakeNote();
  agent->advance(kHour);
  EXPECT_EQ(test::countOf(agent->agentLog(), "timer is fired"), 1u);
  agent->advance(2 * kHour);
  EXPECT_EQ(test::countOf(agent->agentLog(), "timer is fired"), 3u) << "and it repeats";
  EXPECT_EQ(app.clientUpdates().scheduleTimeInterval(), 3600);
}

}  // namespace
}  // namespace lv
