/*
 * Runs the pre-deploy chain, which walks Horizon, then Parallels, then WVD and installs or updates
 * each client whose versioning entry says pre-deploy. It also runs a repeating timer that starts
 * the chain again. Work moves between the executor's background and main queues through onMain and
 * inBackground, which hold only a weak pointer to self_, so work still queued after destruction
 * does nothing. Each step does one of three things: it passes to the next client, it starts an
 * installation whose completion resumes the chain on the main queue, or, at the end, it hides the
 * window and arms the daily timer. The live timer is named by timerGeneration_: sleep bumps the
 * generation so pending firings stop rearming, and wake recreates the timer with the last
 * interval.
 */
#include "agent/clients/ClientUpdates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/models/VersioningDocument.h"

namespace lv {
namespace {

// Compared with the installation type read from the client's versioning entry; only this value
// lets the chain consider installing.
constexpr char kPreDeploy[] = "pre-deploy";
// Key under the admin configuration's behavior section, read by checkForUpdates on every timer
// run.
constexpr char kDisablePreDeploy[] = "disable-pre-deploy";

// Fixed chain order; nullopt after WVD ends the chain, and the trailing return covers a value
// outside the switch.
std::optional<RemoteDesktopClient> nextClient(RemoteDesktopClient client) {
  switch (client) {
    case RemoteDesktopClient::Horizon: return RemoteDesktopClient::Parallels;
    case RemoteDesktopClient::Parallels: return RemoteDesktopClient::WVD;
    case RemoteDesktopClient::WVD: return std::nullopt;
  }
  return std::nullopt;
}

// One bit per client in deferredThisRun_; a client whose underlying value is 2 maps to 4.
unsigned bitOf(RemoteDesktopClient client) { return 1u << static_cast<unsigned>(client); }

// Rounds up to whole milliseconds and clamps to [1, INT32_MAX]: 3600 s gives 3600000, 0.0004 s
// gives 1, and a zero or negative interval still gives 1.
std::int32_t timerMilliseconds(double seconds) {
  const double ms = std::ceil(seconds * 1000.0);
  return static_cast<std::int32_t>(std::clamp(ms, 1.0, double(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

ClientUpdates::ClientUpdates(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Only the exact string "1" disables pre-deploy; an absent value or any other text, such as
// "true", leaves it on.
bool ClientUpdates::preDeployDisabledBy(const std::optional<std::string>& disablePreDeploy) {
  if (!disablePreDeploy || *disablePreDeploy != "1") return false;
  LV_LOG_INFO(
      "disable-pre-deploy option set to 1 in Lumivane configuration file. Overriding any PreDeploy settings from "
      "HUB. This will set the behaviour of all applications to On-Demand.");
  return true;
}

// Work queued before destruction finds the weak pointer expired and is dropped instead of touching
// a dead object.
void ClientUpdates::onMain(std::function<void(ClientUpdates&)> work) {
  c_.executor.executeInMainThread([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

// Same weak-pointer guard as onMain; counted is passed to the executor unchanged.
void ClientUpdates::inBackground(std::function<void(ClientUpdates&)> work, bool counted) {
  c_.executor.executeInBackground(
      [weak = std::weak_ptr(self_), work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
      },
      counted);
}

// ---- the pre-deploy chain

void ClientUpdates::checkVMWarePreDeploy(bool preDeployDisabled, bool foreground) {
  // Starts at the first link, so all three clients are checked.
  checkPreDeploy(RemoteDesktopClient::Horizon, preDeployDisabled, foreground);
}

void ClientUpdates::checkParallelsPreDeploy(bool preDeployDisabled, bool foreground) {
  // Starts at Parallels, so Horizon is not looked at.
  checkPreDeploy(RemoteDesktopClient::Parallels, preDeployDisabled, foreground);
}

void ClientUpdates::checkWVDPreDeploy(bool preDeployDisabled, bool foreground) {
  // WVD is the last link, so only it is checked.
  checkPreDeploy(RemoteDesktopClient::WVD, preDeployDisabled, foreground);
}

void ClientUpdates::checkPreDeploy(RemoteDesktopClient client, bool preDeployDisabled, bool foreground) {
  const auto& traits = traitsOf(client);
  ComService* service = c_.comService();
  // A copy, so the same data travels with the installation into startInstallation's background
  // task.
  const nlohmann::json response = c_.versioningResponse();
  const nlohmann::json* entry = versioning::productEntry(response, std::string(traits.versioningKey));
  // A missing entry or type gives nullopt, which logs as (null), never equals pre-deploy, and so
  // skips the client.
  const auto type = entry ? versioning::installationType(*entry) : std::nullopt;
  LV_LOG_INFO("{}{}", traits.installationType, type.value_or("(null)"));

  bool install = false;
  // A null service or a disabled flag skips the client, but the chain still goes on to the next
  // one.
  if (!preDeployDisabled && type == kPreDeploy && service != nullptr) {
    // Only background runs defer a running client; a foreground run goes on to the required check
    // even when the client is running.
    if (!foreground && service->isClientRunning(client)) {
      // A client in use is never replaced under its user; the timer comes back to it.
      // Said once per timer run: the check may already have found it running.
      if (!(deferredThisRun_.fetch_or(bitOf(client)) & bitOf(client))) LV_LOG_INFO("{}", traits.runningUpdateDeferred);
    } else {
      // Depending on the trait, the starting line is logged here or in startInstallation, never
      // both.
      if (traits.startsBeforeRequiredCheck) LV_LOG_INFO("{}", traits.startingPreDeploy);
      // True when the client is missing or below its minimum version; false for an unusable
      // response, a missing minimum or an exception.
      install = service->checkIfInstallationRequired(client, response);
    }
  }
  // A foreground run installs missing clients and leaves updates to the timer.
  if (install && foreground && service->isClientInstalled(client)) {
    // Only the first scheduling sets the interval, so an existing daily timer is not cut to the
    // retry hour.
    if (!isTimerScheduled_) setupScheduler(kRetryInterval);
    install = false;
  }
  // Nothing to install: the chain moves on, or ends after WVD.
  if (!install) return continueAfter(client, preDeployDisabled, foreground);
  startInstallation(client, preDeployDisabled, foreground, response);
}

// The next check looks through "/Applications" (up to four times for Horizon): it runs on
// the background queue, and only what it shows goes to the main queue.
void ClientUpdates::continueAfter(RemoteDesktopClient client, bool preDeployDisabled, bool foreground) {
  if (const auto next = nextClient(client)) {
    inBackground([next, preDeployDisabled, foreground](
                     ClientUpdates& self) { self.checkPreDeploy(*next, preDeployDisabled, foreground); },
                 false);
    return;
  }
  onMain([](ClientUpdates& self) {
    self.c_.window.hideWindowWithoutDelay();
    // The clients are checked daily from here on, whether or not this chain installed.
    if (!self.isTimerScheduled_) self.setupScheduler(kDailyInterval);
  });
}

void ClientUpdates::startInstallation(RemoteDesktopClient client, bool preDeployDisabled, bool foreground,
                                      const nlohmann::json& versioningResponse) {
  const auto& traits = traitsOf(client);
  if (!traits.startsBeforeRequiredCheck) LV_LOG_INFO("{}", traits.startingPreDeploy);
  // Paired with the decrement in installationEnded, so every started installation must reach
  // installationEnded.
  const int pending = c_.executor.operationCounter().increment();
  if (client == RemoteDesktopClient::Horizon) LV_LOG_INFO("Horizon operation added in queue: {}", pending);
  // Only foreground runs bring the status window forward; timer runs install without showing it.
  if (foreground) {
    onMain([](ClientUpdates& self) {
      self.c_.window.bringWindowToFront();
      self.c_.model.setWindowVisibleValue(true);
    });
  }
  // The menu item is removed by the same title in installationEnded, so the two titles must match.
  c_.menu.addItemToMenuWithTitle(std::string(traits.installingActivity));
  inBackground(
      [client, preDeployDisabled, foreground, versioningResponse](ClientUpdates& self) {
        ComService* service = self.c_.comService();
        // The completion takes a fresh weak pointer and hops to the main queue, whichever thread
        // the service calls it on.
        auto ended = [weak = std::weak_ptr(self.self_), client, preDeployDisabled, foreground](bool installed) {
          auto self = weak.lock();
          if (!self) return;
          (*self)->onMain([client, preDeployDisabled, foreground, installed](ClientUpdates& updates) {
            updates.installationEnded(client, preDeployDisabled, foreground, installed);
          });
        };
        // With no service the installation ends as failed at once, which keeps the counter and the
        // menu item balanced.
        if (service == nullptr) return ended(false);
        // The bool result is not used; the chain resumes only through ended.
        service->install(client, versioningResponse, std::nullopt, ended);
      },
      true);
}

// Main queue.
void ClientUpdates::installationEnded(RemoteDesktopClient client, bool preDeployDisabled, bool foreground,
                                      bool installed) {
  const auto& traits = traitsOf(client);
  // Decrements only while positive, so the counter never drops below zero.
  const int pending = c_.executor.operationCounter().decrementIfPositive();
  if (client == RemoteDesktopClient::Horizon) LV_LOG_INFO("Horizon operation removed from queue: {}", pending);
  c_.menu.removeItemFromMenuWithTitle(std::string(traits.installingActivity));
  if (installed) {
    LV_LOG_INFO("{}", traits.preDeployInstalled);
  } else {
    LV_LOG_ERROR("{}", traits.preDeployFailed);
    // A failure always resets the timer to the retry hour, even when a daily timer was already
    // set.
    setupScheduler(kRetryInterval);
    showInstallationError(client);
  }
  if (const auto next = nextClient(client)) {
    // A failed installation ends the chain.
    if (installed)
      inBackground([next, preDeployDisabled, foreground](
                       ClientUpdates& self) { self.checkPreDeploy(*next, preDeployDisabled, foreground); },
                   false);
    return;
  }
  // After an installation the window hides with a delay, unlike the immediate hide in
  // continueAfter.
  c_.window.hideWindowWithDelay();
  if (!isTimerScheduled_) setupScheduler(kDailyInterval);
}

void ClientUpdates::showInstallationError(RemoteDesktopClient client) {
  switch (client) {
    case RemoteDesktopClient::Horizon: return c_.states.setVmwareInstallationError();
    case RemoteDesktopClient::Parallels: return c_.states.setParallelsInstallationError();
    case RemoteDesktopClient::WVD: return c_.states.setWVDClientMSRDInstallationError();
  }
}

// ---- the update check

void ClientUpdates::checkForUpdates() {
  auto utilities = c_.makeUtilities();
  // The admin override stops this run before any versioning fetch; the timer itself stays armed
  // and fires again.
  if (preDeployDisabledBy(utilities->readFromAdminConfigurationFile(config::kBehavior, kDisablePreDeploy))) return;
  inBackground([](ClientUpdates& self) { self.checkWithFreshVersioningData(); }, true);
}

void ClientUpdates::checkWithFreshVersioningData() {
  ComService* service = c_.comService();
  if (service == nullptr) return;
  // Without fresh versioning data this run ends, and the repeating timer comes back at its next
  // firing.
  if (!c_.refreshVersioningResponse()) return;
  // The chain runs from the first client not in use.
  deferredThisRun_ = 0;
  bool chainStarted = false;
  // Example: if Horizon is running and Parallels is not, Horizon is marked and logged, and the
  // chain starts at Parallels; if WVD is also running, it is marked here, so the chain's own check
  // does not log it again.
  for (const auto client : kRemoteDesktopClients) {
    if (service->isClientRunning(client)) {
      deferredThisRun_ |= bitOf(client);
      LV_LOG_INFO("{}", traitsOf(client).runningUpdateDeferred);
    } else if (!chainStarted) {
      chainStarted = true;
      // Only one chain starts; later clients are reached through continueAfter. Disabled is false
      // because checkForUpdates has already checked the override.
      checkPreDeploy(client, false, false);
    }
  }
  // With every client in use no chain runs, so the timer is recreated at the current interval.
  if (!chainStarted) onMain([](ClientUpdates& self) { self.setupScheduler(self.scheduleTimeInterval_); });
}

// ---- the timer

void ClientUpdates::setupScheduler(double interval) {
  // Set on the calling thread at once, so the isTimerScheduled_ checks see it before the timer
  // exists on the main queue.
  isTimerScheduled_ = true;
  scheduleTimeInterval_ = interval;
  LV_LOG_INFO("timer set to run after {:f} seconds", interval);
  onMain([interval](ClientUpdates& self) { self.createTimer(interval); });
}

void ClientUpdates::createTimer(double interval) {
  // The new generation orphans any firing still pending from the previous timer.
  ++timerGeneration_;
  timerExists_ = true;
  armTimer(timerGeneration_, interval);
}

// Each firing arms the next one, until a newer timer or sleep takes its place.
void ClientUpdates::armTimer(std::uint64_t generation, double interval) {
  // Stale callbacks return early through the weak pointer and the generation; the next firing is
  // armed before the check is queued.
  c_.executor.delayForMs(timerMilliseconds(interval), [weak = std::weak_ptr(self_), generation, interval] {
    auto self = weak.lock();
    if (!self || (*self)->timerGeneration_ != generation || !(*self)->timerExists_) return;
    (*self)->armTimer(generation, interval);
    (*self)->inBackground(
        [](ClientUpdates& updates) {
          LV_LOG_INFO("timer is fired");
          updates.checkForUpdates();
        },
        false);
  });
}

void ClientUpdates::receiveSleepNote() {
  // Nothing armed, so nothing to cancel, and timerGeneration_ stays as it is.
  if (!timerExists_) return;
  // The pending firing sees a different generation and returns without rearming.
  ++timerGeneration_;
  timerExists_ = false;
}

void ClientUpdates::receiveWakeNote() {
  // Recreates the timer only if sleep removed it, using the last interval set, for example 3600
  // after a failure.
  if (!timerExists_) setupScheduler(scheduleTimeInterval_);
}

}  // namespace lv
