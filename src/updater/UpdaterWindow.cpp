/*
 * Drives the window's visibility and Dock icon on the main queue, and decides whether closing
 * hides the window or ends the run. A count of how often the window was brought to the front lets
 * a delayed hide see that the window was shown again in the meantime, and skip itself.
 */
#include "updater/UpdaterWindow.h"

#include "core/log/Log.h"

namespace lv::updater {

UpdaterWindow::UpdaterWindow(WindowModel& model, StatusMenu& menu, FrontEnd& frontEnd, MainQueue& mainQueue,
                             std::function<void()> terminate)
    : model_(model), menu_(menu), frontEnd_(frontEnd), mainQueue_(mainQueue), terminate_(std::move(terminate)) {}

void UpdaterWindow::bringWindowToFront() {
  LV_LOG_INFO("!!! Window SHOW !!!");
  ++shows_;
  frontEnd_.orderWindowFront();
  showDockIcon();
  // The window goes up to level 3 and drops back to 0 after 100 ms, so it comes above other
  // windows once without staying on top.
  frontEnd_.setWindowLevel(3);
  mainQueue_.postDelayed(100, [this] { frontEnd_.setWindowLevel(0); });
}

void UpdaterWindow::hideWindowWithDelay() {
  LV_LOG_INFO("!!! Window HIDE - delayed/delay !!!");
  // A window brought to the front meanwhile (an update turned out to be needed) stays.
  mainQueue_.postDelayed(1000, [this, shows = shows_] {
    if (shows != shows_) return;
    LV_LOG_INFO("!!! Window HIDE - delayed/hide !!!");
    model_.setWindowVisibleValue(false);
    hideDockIcon();
  });
}

void UpdaterWindow::hideWindowWithoutDelay() {
  LV_LOG_INFO("!!! Window HIDE !!!");
  model_.setWindowVisibleValue(false);
  hideDockIcon();
}

void UpdaterWindow::showDockIcon() { frontEnd_.setDockIconVisible(true); }
void UpdaterWindow::hideDockIcon() { frontEnd_.setDockIconVisible(false); }

void UpdaterWindow::windowWillClose() {
  LV_LOG_INFO("window did close");
  // Any item count other than one, an empty menu included, is taken as an update still under way,
  // so the window only hides.
  if (menu_.items().size() != 1) {
    hideWindowWithoutDelay();
    return;
  }
  terminate_();
}

void UpdaterWindow::onCloseButtonPressed() { terminate_(); }

}  // namespace lv::updater
