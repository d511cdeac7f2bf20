#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "agent/StatusMenu.h"
#include "agent/StatusWindowController.h"
#include "agent/StatusWindowModel.h"
#include "platform/MainQueue.h"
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

// Reads lines from a file descriptor (standard input) on a thread of its own and hands
// each to the main queue. End of input ends the reading, not the agent.
class ActionInput {
 public:
  ActionInput(int fd, MainQueue& mainQueue, std::function<void(const std::string&)> onLine);
  ~ActionInput();
  ActionInput(const ActionInput&) = delete;
  ActionInput& operator=(const ActionInput&) = delete;

 private:
  void read(int fd, MainQueue& mainQueue);

  std::function<void(const std::string&)> onLine_;
  int stop_ = -1;  // an eventfd that ends the reading
  std::thread thread_;
  // Lines already posted must not reach a handler that has gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace lv
