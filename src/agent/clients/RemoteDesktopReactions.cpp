/*
 * Turns the remote-desktop delegate callbacks into status-menu and status-window changes. Most
 * callbacks go through onMain, which queues the work on the executor's main thread. The work runs
 * only if self_ can still be locked, so reactions that arrive after teardown are dropped.
 * installing, launchSucceeded and launchFailed are the shared shapes: each takes the client's
 * activity line and, where needed, a StatusWindowStates member to call. An activity line is added
 * while its client installs. When a launch ends, that line and the launching-application line are
 * both removed.
 */
#include "agent/clients/RemoteDesktopReactions.h"

#include <string>

namespace lv {

RemoteDesktopReactions::RemoteDesktopReactions(Executor& executor, StatusMenu& menu, StatusWindowStates& states,
                                               StatusWindowController& window, ClientUpdates& updates)
    : executor_(executor), menu_(menu), states_(states), window_(window), updates_(updates) {}

// The task captures only a weak reference to self_, so queued work never keeps this object alive.
// work receives the object through a double dereference of the locked pointer.
void RemoteDesktopReactions::onMain(std::function<void(RemoteDesktopReactions&)> work) {
  executor_.executeInMainThread([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

// Adds the client's activity line to the menu, then calls the given state member, both inside one
// main-thread task.
void RemoteDesktopReactions::installing(std::string_view activity, State state) {
  onMain([activity, state](RemoteDesktopReactions& self) {
    self.menu_.addItemToMenuWithTitle(std::string(activity));
    (self.states_.*state)();
  });
}

// Runs on whatever thread calls it; here it is only called from queued or delayed work.
void RemoteDesktopReactions::clearActivities(std::string_view activity) {
  menu_.removeItemFromMenuWithTitle(std::string(activity));
  menu_.removeItemFromMenuWithTitle(std::string(kActivityLaunchingApplication));
}

void RemoteDesktopReactions::launchSucceeded(std::string_view activity) {
  // Waits kLaunchSuccessDelayMs before clearing the lines and hiding the window. A failure instead
  // clears the lines at once and sets an error state. The delayed work is skipped if self_ can no
  // longer be locked.
  executor_.delayForMs(kLaunchSuccessDelayMs, [weak = std::weak_ptr(self_), activity] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->clearActivities(activity);
    (*self)->window_.hideWindowWithDelay();
  });
}

void RemoteDesktopReactions::launchFailed(std::string_view activity, State state) {
  onMain([activity, state](RemoteDesktopReactions& self) {
    self.clearActivities(activity);
    (self.states_.*state)();
  });
}

// ---- Horizon

void RemoteDesktopReactions::onVmwareInstallingOrUpdating() {
  installing(kActivityInstallingHorizon, &StatusWindowStates::setVmwareInstallingOrUpdatingState);
}

// Runs directly on the caller's thread, with no onMain and no liveness check, unlike the error
// path.
void RemoteDesktopReactions::onVmwareInstallationSuccess() {
  menu_.removeItemFromMenuWithTitle(std::string(kActivityInstallingHorizon));
}

void RemoteDesktopReactions::onVmwareInstallationError() {
  onMain([](RemoteDesktopReactions& self) {
    self.states_.setVmwareInstallationError();
    self.menu_.removeItemFromMenuWithTitle(std::string(kActivityInstallingHorizon));
    self.menu_.showWindow();
    // Schedules another update attempt at kRetryInterval after a failed installation. The Horizon
    // error also shows the window; the Parallels error does not.
    self.updates_.setupScheduler(ClientUpdates::kRetryInterval);
  });
}

void RemoteDesktopReactions::onVmwareAppLaunchSuccess() { launchSucceeded(kActivityInstallingHorizon); }

void RemoteDesktopReactions::onVmwareAppLaunchError() {
  launchFailed(kActivityInstallingHorizon, &StatusWindowStates::setVmwareLaunchErrorState);
}

// ---- Parallels

void RemoteDesktopReactions::onParallelsInstallingOrUpdating() {
  installing(kActivityInstallingParallels, &StatusWindowStates::setParallelsInstallingOrUpdatingState);
}

void RemoteDesktopReactions::onParallelsInstallationSuccess() {
  menu_.removeItemFromMenuWithTitle(std::string(kActivityInstallingParallels));
}

void RemoteDesktopReactions::onParallelsInstallationError() {
  onMain([](RemoteDesktopReactions& self) {
    self.updates_.setupScheduler(ClientUpdates::kRetryInterval);
    self.states_.setParallelsInstallationError();
    self.menu_.removeItemFromMenuWithTitle(std::string(kActivityInstallingParallels));
  });
}

void RemoteDesktopReactions::onParallelsAppLaunchSuccess() { launchSucceeded(kActivityInstallingParallels); }

void RemoteDesktopReactions::onParallelsAppLaunchError() {
  launchFailed(kActivityInstallingParallels, &StatusWindowStates::setParallelsLaunchErrorState);
}

// ---- Microsoft Remote Desktop

void RemoteDesktopReactions::onWVDClientMSRDInstallingOrUpdating() {
  // Queued before the installing reaction below, so the initialising state is set before the
  // installing state.
  onMain([](RemoteDesktopReactions& self) { self.states_.setInitialisingState(); });
  installing(kActivityInstallingRemoteDesktop, &StatusWindowStates::setWVDClientMSRDInstallingOrUpdatingState);
}

// WVD's success adds the launching-application line rather than removing its installing line.
// launchSucceeded or launchFailed later removes both.
void RemoteDesktopReactions::onWVDClientMSRDInstalled() {
  onMain([](RemoteDesktopReactions& self) {
    self.menu_.addItemToMenuWithTitle(std::string(kActivityLaunchingApplication));
    self.states_.setWVDClientMSRDInstalledState();
  });
}

void RemoteDesktopReactions::onWVDClientMSRDAppLaunchSuccess() { launchSucceeded(kActivityInstallingRemoteDesktop); }

void RemoteDesktopReactions::onWVDClientMSRDAppLaunchError() {
  launchFailed(kActivityInstallingRemoteDesktop, &StatusWindowStates::setWVDClientMSRDLaunchErrorState);
}

// Below the error the installation or launch just showed.
void RemoteDesktopReactions::onHelperUnreachable() {
  onMain([](RemoteDesktopReactions& self) { self.states_.showHelperUnreachable(); });
}

}  // namespace lv
