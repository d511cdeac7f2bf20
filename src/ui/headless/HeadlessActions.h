#pragma once
#include <string>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "core/exec/LineReader.h"  // ActionInput, which reads the actions
#include "ui/headless/HeadlessFrontEnd.h"

namespace lv {

// What a user does with the headless agent, one JSON object a line:
//   {"action":"menu","item":"About"}            an enabled item of the status menu
//   {"action":"button","name":"updateNow"}      a shown button: "close", "supportData",
//                                               "updateNow", "updateLater" of the status
//                                               window; "agree", "disagree" of the licence
//   {"action":"close","window":"about"}         closes a window on screen ("status",
//                                               "about", "deviceInformation", "eula")
// Anything else is answered with one {"event":"error",...} line. Main thread.
class HeadlessActions {
 public:
  HeadlessActions(HeadlessFrontEnd& frontEnd, StatusMenu& menu, StatusWindowController& window,
                  const StatusWindowModel& model);
  void perform(const std::string& line);

 private:
  // Empty on success, else what went wrong.
  std::string selectMenuItem(const std::string& title);
  std::string pressButton(const std::string& name);
  std::string closeWindow(const std::string& name);

  HeadlessFrontEnd& frontEnd_;
  StatusMenu& menu_;
  StatusWindowController& window_;
  const StatusWindowModel& model_;
};

}  // namespace lv
