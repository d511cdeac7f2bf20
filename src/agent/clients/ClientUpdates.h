#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/clients/ComService.h"
#include "agent/clients/RemoteDesktopClients.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "core/config/Utilities.h"

namespace lv {

// Keeps the remote-desktop clients whose "installation-type" is "pre-deploy" at the
// Hub's minimum version ahead of any launch: the pre-deploy chain (Horizon, then
// Parallels, then Remote Desktop, one installation at a time) at startup, and a repeating
// timer on the main queue's clock that runs the update check again, deferring clients
// that are in use.
class ClientUpdates {
 public:
  struct Collaborators {
    Executor& executor;
    StatusMenu& menu;
    StatusWindowController& window;
    StatusWindowModel& model;
    StatusWindowStates& states;
    std::function<ComService*()> comService;
    std::function<std::unique_ptr<Utilities>()> makeUtilities;
    std::function<nlohmann::json()> versioningResponse;  // the cached one
    // Fetches and caches it afresh; nothing (the window hidden) when there is none.
    std::function<std::optional<nlohmann::json>()> refreshVersioningResponse;
  };

  static constexpr double kRetryInterval = 3600;   // after a deferral or a failure
  static constexpr double kDailyInterval = 86400;  // once a chain has checked every client

  explicit ClientUpdates(Collaborators collaborators);

  // The admin configuration's "behavior"/"disable-pre-deploy" value: "1" turns every
  // client on-demand (logged when it does).
  static bool preDeployDisabledBy(const std::optional<std::string>& disablePreDeploy);

  // The chain, from the client named on. `preDeployDisabled` skips every installation;
  // a `foreground` run installs missing clients with the window shown and leaves updates
  // of installed ones to the timer.
  void checkVMWarePreDeploy(bool preDeployDisabled, bool foreground);
  void checkParallelsPreDeploy(bool preDeployDisabled, bool foreground);
  void checkWVDPreDeploy(bool preDeployDisabled, bool foreground);
  void checkPreDeploy(RemoteDesktopClient client, bool preDeployDisabled, bool foreground);

  // The timer's work: fresh versioning data, then the chain from the first client not in use.
  void checkForUpdates();
  // (Re)creates the repeating timer on the main queue; the fields change at once.
  void setupScheduler(double interval);
  // Sleep drops the timer; wake recreates it with the last interval. Main thread.
  void receiveSleepNote();
  void receiveWakeNote();

  bool isTimerScheduled() const { return isTimerScheduled_; }
  double scheduleTimeInterval() const { return scheduleTimeInterval_; }
  bool hasTimer() const { return timerExists_; }  // main thread

 private:
  void startInstallation(RemoteDesktopClient client, bool preDeployDisabled, bool foreground,
                         const nlohmann::json& versioningResponse);
  void installationEnded(RemoteDesktopClient client, bool preDeployDisabled, bool foreground, bool installed);
  void continueAfter(RemoteDesktopClient client, bool preDeployDisabled, bool foreground);
  void checkWithFreshVersioningData();
  void showInstallationError(RemoteDesktopClient client);
  void createTimer(double interval);
  void armTimer(std::uint64_t generation, double interval);
  void onMain(std::function<void(ClientUpdates&)> work);
  void inBackground(std::function<void(ClientUpdates&)> work, bool counted);

  Collaborators c_;
  std::atomic<bool> isTimerScheduled_{false};
  std::atomic<double> scheduleTimeInterval_{kDailyInterval};
  // The clients whose deferral the running timer check has logged, one bit each.
  std::atomic<unsigned> deferredThisRun_{0};
  // Main thread: the timer that runs, as the generation its firings carry.
  std::uint64_t timerGeneration_ = 0;
  bool timerExists_ = false;
  std::shared_ptr<ClientUpdates*> self_ = std::make_shared<ClientUpdates*>(this);
};

}  // namespace lv
