/*
 * Shows and hides the status window and the Dock icon through FrontEnd and the model, and turns
 * button presses and window closes into handler calls made through runGuarded. Delayed work on the
 * main queue holds only a weak pointer to self_, so a task that runs after the controller is gone
 * does nothing.
 */
#include "agent/status/StatusWindowController.h"

#include <exception>

#include "core/exec/Guarded.h"
#include "core/log/Log.h"

namespace lv {

namespace {
// How long the window stays at the floating level before bringWindowToFront puts it back to
// normal.
constexpr int kLevelRestoreDelayMs = 100;
constexpr int kHideDelayMs = 1000;
}  // namespace

StatusWindowController::StatusWindowController(StatusWindowModel& model, FrontEnd& frontEnd,
                                               MainQueue& mainQueue)
    : model_(model), frontEnd_(frontEnd), mainQueue_(mainQueue) {}

void StatusWindowController::setHandlers(StatusWindowHandlers handlers) { handlers_ = std::move(handlers); }

// The order is front, then Dock icon, then floating level, which drops to normal 100 ms later. The
// model's visibility is not set here; callers such as the error states set it themselves.
void StatusWindowController::bringWindowToFront() {
  LV_LOG_INFO("!!! Window SHOW !!!");
  frontEnd_.orderStatusWindowFront();
  showDockIcon();
  frontEnd_.setStatusWindowLevel(kFloatingWindowLevel);
  // Floating only briefly: long enough to come above the browser that sent the request.
  mainQueue_.postDelayed(kLevelRestoreDelayMs, [weak = std::weak_ptr(self_)] {
    if (auto self = weak.lock()) (*self)->frontEnd_.setStatusWindowLevel(kNormalWindowLevel);
  });
}

void StatusWindowController::hideWindowWithDelay() {
  LV_LOG_INFO("!!! Window HIDE - delayed/delay !!!");
  // Hides through the model after one second rather than through FrontEnd, and the Dock icon goes
  // with it.
  mainQueue_.postDelayed(kHideDelayMs, [weak = std::weak_ptr(self_)] {
    auto self = weak.lock();
    if (!self) return;
    LV_LOG_INFO("!!! Window HIDE - delayed/hide !!!");
    (*self)->model_.setWindowVisibleValue(false);
    (*self)->hideDockIcon();
  });
}

void StatusWindowController::hideWindowWithoutDelay() {
  LV_LOG_INFO("!!! Window HIDE !!!");
  model_.setWindowVisibleValue(false);
  hideDockIcon();
}

void StatusWindowController::showDockIcon() { frontEnd_.setDockIconVisible(true); }

void StatusWindowController::hideDockIcon() { frontEnd_.setDockIconVisible(false); }

// Checks run in this order: update-required first, then the EULA window, then the others. The Dock
// icon is hidden only when none of the status, About and Device Information windows other than the
// closing one is still visible; closing About while the status window shows keeps it.
void StatusWindowController::windowWillClose(AppWindow window) {
  LV_LOG_INFO("window did close");
  // Both update buttons up means the agent is too old to serve requests: closing quits.
  if (!model_.updateNowButtonHiddenValue() && !model_.updateLaterButtonHiddenValue()) {
    runGuarded(handlers_.terminate, "terminating the application");
    return;
  }
  if (window == AppWindow::Eula) {
    // Closing the EULA counts as declining only while the status window is not visible.
    if (!frontEnd_.isWindowVisible(AppWindow::Status)) runGuarded(handlers_.eulaDisagree, "declining the EULA");
    return;
  }
  for (auto other : {AppWindow::Status, AppWindow::About, AppWindow::DeviceInformation}) {
    if (other != window && frontEnd_.isWindowVisible(other)) return;
  }
  hideDockIcon();
}

void StatusWindowController::onCloseButtonPressed() { hideWindowWithoutDelay(); }

void StatusWindowController::onGetSupportDataButtonPressed() {
  runGuarded(handlers_.collectSupportData, "collecting support data");
}

void StatusWindowController::onUpdateNowButtonPressed() { runGuarded(handlers_.updateNow, "starting the update"); }

void StatusWindowController::onUpdateLaterButtonPressed() { runGuarded(handlers_.updateLater, "postponing the update"); }


}  // namespace lv
