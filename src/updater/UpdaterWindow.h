#pragma once
#include <functional>

#include "platform/MainQueue.h"
#include "updater/FrontEnd.h"
#include "updater/StatusMenu.h"
#include "updater/WindowModel.h"

namespace lv::updater {

// Showing and hiding the window and the Dock icon, and the closing rules. Main thread only.
class UpdaterWindow {
 public:
  UpdaterWindow(WindowModel& model, StatusMenu& menu, FrontEnd& frontEnd, MainQueue& mainQueue,
                std::function<void()> terminate);

  void bringWindowToFront();
  void hideWindowWithDelay();
  void hideWindowWithoutDelay();
  void showDockIcon();
  void hideDockIcon();
  // The window's own close control: while an update is under way the window only hides;
  // after a failure (the menu holds just the version line) the updater quits.
  void windowWillClose();
  void onCloseButtonPressed();

 private:
  WindowModel& model_;
  StatusMenu& menu_;
  FrontEnd& frontEnd_;
  MainQueue& mainQueue_;
  std::function<void()> terminate_;
  unsigned shows_ = 0;  // times the window was brought to the front
};

}  // namespace lv::updater
