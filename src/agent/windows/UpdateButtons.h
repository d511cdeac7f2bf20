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
// installed beside the agent, or quit.
class UpdateButtons {
 public:
  // The user setting "ApplicationPath" (the agent's bundle as the system names it).
  using ApplicationPathReader = std::function<std::optional<std::string>()>;

  UpdateButtons(StatusWindowController& window, Executor& executor, std::shared_ptr<Workspace> workspace,
                ApplicationPathReader readApplicationPath, std::function<void()> terminate);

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
  ApplicationPathReader readApplicationPath_;
  std::function<void()> terminate_;
};

}  // namespace lv
