#pragma once
#include <mutex>
#include <ostream>
#include <string>

#include "jsonlines/JsonLineWriter.h"
#include "jsonlines/ModelLines.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/UninstallView.h"

namespace lv::uninstaller {

// `LumivaneUninstall --headless`: every change of a control is one JSON object on a line
// of its own, as the agent prints its window:
//   {"event":"state","name":"removing"}
//   {"event":"model","member":"titleLabel","value":"Uninstalling..."}
//   {"event":"exit","status":0}
class HeadlessUninstallView final : public UninstallView {
 public:
  explicit HeadlessUninstallView(std::ostream& out) : out_(out), controls_(out_, ModelLines::FirstValue::Print) {}
  void controlChanged(std::string_view control, const ControlValue& value) override;
  void stateEntered(std::string_view name) override;
  void exiting(int status);

 private:
  JsonLineWriter out_;
  std::mutex mutex_;  // what follows
  ModelLines controls_;
};

// Runs the uninstaller without a window: the view above on `out`, and the user's actions
// as JSON lines on the file descriptor `input`, as the agent takes them:
//   {"action":"button","name":"remove"}   (or "cancel", "ok")
//   {"action":"window","name":"close"}    the title-bar close control
// The end of the input closes the window as soon as its close control allows. `env` comes
// without main queue, view and exits. Returns the exit status.
int runHeadlessUninstaller(UninstallerEnvironment env, int input, std::ostream& out);

}  // namespace lv::uninstaller
