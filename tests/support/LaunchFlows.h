/*
 * Members are constructed in declaration order and most take references to earlier ones (paths,
 * clock, loop, queues, model, window, menu, states, helper, workspace, tracker, router), so the
 * fields cannot be reordered freely. Tests drive the queues with settle and advance, place
 * application bundles with installApp and feed the helper's status record with writeStatus. The
 * router's callbacks reach back into this object for the versioning cache and the recorded handler
 * calls, which are guarded by one mutex because they may be touched from the background thread.
 */
#pragma once
// The launch flows of the agent in this process: routing and deployment tracking wired as
// the application delegate wires them, on a manual clock, with the real window side, the
// real workspace under a temporary root and a helper stand-in that records its commands.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/launch/DeploymentTracker.h"
#include "agent/windows/EulaWindow.h"
#include "agent/launch/LaunchRouter.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "core/exec/Synchronized.h"
#include "core/config/Utilities.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"
#include "support/RecordingFrontEnd.h"
#include "support/ShellHelperChannel.h"
#include "support/TempRoot.h"

namespace lv::test {

// The menu's activity lines while a flow runs, and when none does.
inline constexpr char kDeploying[] = "Lumivane is deploying application";
inline constexpr char kLaunching[] = "Lumivane is launching application";
inline constexpr char kIdle[] = "Lumivane is running";

// Not copyable, since it owns a std::mutex.
class LaunchFlows {
 public:
  // Observers are added before createStatusItem so that whatever it publishes reaches the front
  // end; the update check always answers false.
  LaunchFlows() {
    model.addObserver(&frontEnd);
    menu.addObserver(&frontEnd);
    menu.createStatusItem();
    states.setUpdateCheck([] { return false; }, nullptr);
  }
  ~LaunchFlows() {
    // Background work still queued is finished while the front end is still observing, before any
    // member is torn down.
    background.drain();
    menu.removeObserver(&frontEnd);
    model.removeObserver(&frontEnd);
  }

  // Runs what is due now on both queues until neither has anything left.
  void settle() {
    // Drains at least once and repeats only while the run loop ran something, since main-queue
    // tasks can queue background work.
    do background.drain();
    while (loop.runPending() > 0);
  }
  // Moves the clock on in small steps, letting the background queue keep up, so that
  // delays set from background work fall due when they would.
  void advance(std::chrono::milliseconds d) {
    // With d = 250 ms the clock moves 100, 100, then 50 ms; with d = 0 only settle runs.
    constexpr std::chrono::milliseconds kStep{100};
    settle();
    for (std::chrono::milliseconds done{0}; done < d; done += kStep) {
      loop.advanceAndRun(*clock, std::min(kStep, d - done));
      settle();
    }
  }

  std::vector<std::string> handlerCalls() const {
    // Returns a copy taken under the lock, so the caller can read it while handlers keep
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Backing store for the router's versioningResponse and setVersioningResponse callbacks.
  nlohmann::json versioningResponse() const {
    std::lock_guard lock(mutex_);
    return cache_;
  }
  void setVersioningResponse(nlohmann::json response) {
    std::lock_guard lock(mutex_);
    cache_ = std::move(response);
  }

  // An application bundle under "/Applications" whose executable notes each start in
  // `marker()` and ends.
  void installApp(const std::string& name) const {
    const std::string base = "/Applications/" + name + ".app/Contents/";
    root.write(base + "Info.plist", *plist::toXml({{"CFBundleIdentifier", "com.example.fixture"},
                                                   {"CFBundleExecutable", "run"}}));
    const auto exe = root.write(base + "MacOS/run", "#!/bin/sh\necho started >> '" + marker().string() + "'\n");
    // owner_all sets read, write and execute for the owner only, replacing the file's other
    // permission bits.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  }
  std::filesystem::path marker() const { return root / "/started"; }
  // Waits (bounded) for a started application to write its mark.
  bool waitForStart() const {
    // About 30 s of real time at most; the started script runs outside the manual clock.
    for (int i = 0; i < 3000; ++i) {
      if (std::filesystem::exists(marker())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // "student" matches the console user given to `paths`.
  std::filesystem::path statusFile() const { return root / "/tmp/lumivane-student/lv-status.plist"; }
  void writeStatus(const nlohmann::json& record) const {
    // An ASSERT in a void helper returns only from the helper; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_TRUE(paths->userTemporary());
    ASSERT_TRUE(plist::writeFileAtomically(statusFile(), record));
  }
  std::vector<std::string> menuTitles() const {
    std::vector<std::string> titles;
    for (const auto& item : frontEnd.menu) titles.push_back(item.title);
    return titles;
  }
  // The first menu item is the activity line (kDeploying, kLaunching or kIdle); empty before any
  // menu has been published.
  std::string activity() const { return frontEnd.menu.empty() ? std::string() : frontEnd.menu.front().title; }

  TempRoot root;
  std::shared_ptr<Paths> paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>("student"));
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  BackgroundQueue background{"test.launches"};
  Executor executor{loop, background};
  RecordingFrontEnd frontEnd;
  StatusWindowModel model;
  StatusWindowController window{model, frontEnd, loop};
  StatusMenu menu{loop, frontEnd, window, [] { return std::string(); }};
  StatusWindowStates states{model, window, menu, loop, nullptr};
  // RecordOnly selects the mode in which creating the admin configuration is not carried out.
  ShellHelperChannel helper{root / "/Library/Preferences/com.lumivane.admin.plist",
                            ShellHelperChannel::AdminConfig::RecordOnly};
  EulaWindow eula{frontEnd, executor, &helper};
  std::shared_ptr<Workspace> workspace = std::make_shared<LinuxWorkspace>(paths);
  // One shared value, handed by reference to both the tracker and the router.
  Synchronized<std::string> executableName;
  DeploymentTracker deployments{{.executor = executor,
                                 .model = model,
                                 .states = states,
                                 .window = window,
                                 .menu = menu,
                                 .eula = eula,
                                 .apps = LocallyInstalledAppsManager(paths, workspace),
                                 .executableName = executableName,
                                 .helper = &helper,
                                 .clock = clock}};
  LaunchRouter router{{.executor = executor,
                       .states = states,
                       .window = window,
                       .menu = menu,
                       .makeUtilities = [this] { return std::make_unique<Utilities>(paths, &helper); },
                       .versioningResponse = [this] { return versioningResponse(); },
                       .setVersioningResponse = [this](nlohmann::json r) { setVersioningResponse(std::move(r)); },
                       .apps = LocallyInstalledAppsManager(paths, workspace),
                       .paths = paths,
                       .helper = &helper,
                       .executableName = executableName,
                       .deployments = deployments},
                      recordingHandlers()};

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  LaunchHandlers recordingHandlers() {
    // Records "<name> <body>", for example a body {"a":1} under name "x" gives `x {"a":1}`.
    auto body = [this](const char* name) {
      return [this, name](const nlohmann::json& b) { record(std::string(name) + " " + b.dump()); };
    };
    auto client = [this](const char* name) {
      // Adds the response as a third part: `x {"a":1} {"ok":true}`.
      return [this, name](const nlohmann::json& b, const nlohmann::json& response) {
        record(std::string(name) + " " + b.dump() + " " + response.dump());
      };
    };
    // Designated initializers must follow LaunchHandlers' declaration order; the two error
    // callbacks record only their names.
    return {.jamfVPPEnabledLaunch = body("jamfVPPEnabledLaunch"),
            .jamfNonVPPLaunch = body("jamfNonVPPLaunch"),
            .jamfEbookLaunch = body("jamfEbookLaunch"),
            .jamfPolicyLaunch = body("jamfPolicyLaunch"),
            .launchVmwareResource = client("launchVmwareResource"),
            .launchParallelsResource = client("launchParallelsResource"),
            .launchWVDClientMSRD = client("launchWVDClientMSRD"),
            .onVmwareAppLaunchError = [this] { record("onVmwareAppLaunchError"); },
            .onParallelsAppLaunchError = [this] { record("onParallelsAppLaunchError"); }};
  }

  // mutable so the const readers above can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  // Starts as an empty object, so versioningResponse() gives {} until something is set.
  nlohmann::json cache_ = nlohmann::json::object();
};

}  // namespace lv::test
