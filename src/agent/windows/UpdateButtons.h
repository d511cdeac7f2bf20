#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/status/StatusWindowController.h"
#include "core/exec/Execution.h"
#include "platform/Workspace.h"

namespace lv {

// The status window's "Update now" and "Update later": hand over to the updater app
// installed beside the agent, or quit. The updater is the one beside the running agent's
// own bundle: the user's "ApplicationPath" setting is the user's to change, and the
// administrator prompt must not be asked for a program of the user's choosing.
class UpdateButtons {
 public:
  // `agentBundle`: the running agent's bundle as the system names it
  // ("/Applications/Lumivane.app"), taken from its executable.
  UpdateButtons(StatusWindowController& window, Executor& executor, std::shared_ptr<Workspace> workspace,
                std::string agentBundle, std::function<void()> terminate);

  // Main thread. The agent keeps running.
  void onUpdateNowButtonPressed();
  void onUpdateLaterButtonPressed();

  // "/Applications/Lumivane.app" -> "/Applications/Lumivane Updater.app"
  static std::string updaterPath(const std::string& applicationPath);

 private:
  void startUpdater();

  StatusWindowController& window_;
  Executor& executor_;
  std::shared_ptr<Workspace> workspace_;
  std::string agentBundle_;
  std::function<void()> terminate_;
};

}  // namespace lv
