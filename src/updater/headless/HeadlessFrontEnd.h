#pragma once
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "jsonlines/HeadlessWindowLines.h"
#include "jsonlines/JsonLineWriter.h"
#include "updater/FrontEnd.h"

namespace lv::updater {

// The front end of `Lumivane Updater --headless`: every change of the window model, the
// menu, the status icon and the window becomes one JSON object on a line of its own, as the
// agent prints them.
class HeadlessFrontEnd final : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(std::ostream& out) : out_(out), window_(out_) {}

  void modelChanged(std::string_view member, const ModelValue& value) override;
  void stateEntered(std::string_view name) override;
  void menuChanged(const std::vector<MenuItem>& items) override;
  void statusIconChanged(std::string_view image) override;
  void orderWindowFront() override;
  void setWindowLevel(int level) override;
  void setDockIconVisible(bool visible) override;
  void setCloseControlEnabled(bool enabled) override;

  bool closeControlEnabled() const;
  std::vector<MenuItem> menu() const;
  // The application ended; printed last.
  void terminated();

 private:
  JsonLineWriter out_;
  HeadlessWindowLines window_;
  mutable std::mutex mutex_;  // what follows
  std::vector<MenuItem> menu_;
  bool closeControlEnabled_ = true;
};

// Reads the user's actions as JSON lines and hands each to `actions` on the main queue:
//   {"action":"button","name":"close"}     the in-window close button
//   {"action":"window","name":"close"}     the window's own close control (ignored while
//                                           the front end shows it disabled)
//   {"action":"menu","item":"<title>"}     a menu item that shows the window
//   {"action":"statusItem"}                the status item's button
// Anything else is answered with {"event":"error",...}.
class HeadlessActions {
 public:
  HeadlessActions(HeadlessFrontEnd& frontEnd, UserActions& actions, std::ostream& out);
  // One line of input; on the main thread.
  void handle(const std::string& line);

 private:
  void reject(const std::string& why);

  HeadlessFrontEnd& frontEnd_;
  UserActions& actions_;
  JsonLineWriter out_;
};

}  // namespace lv::updater
