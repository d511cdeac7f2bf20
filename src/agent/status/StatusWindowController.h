#pragma once
#include <functional>
#include <memory>

#include "agent/frontend/FrontEnd.h"
#include "agent/status/StatusWindowModel.h"
#include "platform/MainQueue.h"

namespace lv {

// Work the window's buttons and closing lead to, built elsewhere and wired by the
// composition root. An empty handler does nothing.
struct StatusWindowHandlers {
  std::function<void()> collectSupportData;  // support-data button
  std::function<void()> updateNow;
  std::function<void()> updateLater;
  std::function<void()> terminate;     // ends the application
  std::function<void()> eulaDisagree;  // the licence window closed unanswered
};

// Shows and hides the status window and the Dock icon, and takes the window's button
// presses. Main thread only.
class StatusWindowController {
 public:
  static constexpr int kFloatingWindowLevel = 3;
  static constexpr int kNormalWindowLevel = 0;

  StatusWindowController(StatusWindowModel& model, FrontEnd& frontEnd, MainQueue& mainQueue);
  void setHandlers(StatusWindowHandlers handlers);

  void bringWindowToFront();
  void hideWindowWithDelay();
  void hideWindowWithoutDelay();
  void showDockIcon();
  void hideDockIcon();
  void windowWillClose(AppWindow window);

  void onCloseButtonPressed();
  void onGetSupportDataButtonPressed();
  void onUpdateNowButtonPressed();
  void onUpdateLaterButtonPressed();

 private:

  StatusWindowModel& model_;
  FrontEnd& frontEnd_;
  MainQueue& mainQueue_;
  StatusWindowHandlers handlers_;
  // Delayed tasks may outlive the controller in a queue that is never drained.
  std::shared_ptr<StatusWindowController*> self_ = std::make_shared<StatusWindowController*>(this);
};

}  // namespace lv
