/*
 * Handles the status window's update buttons: "Update now" hides the window and starts the updater
 * beside the agent's bundle on a background task, and "Update later" calls the terminate callback.
 */
#include "agent/windows/UpdateButtons.h"

#include <exception>
#include <filesystem>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

UpdateButtons::UpdateButtons(StatusWindowController& window, Executor& executor, std::shared_ptr<Workspace> workspace,
                             std::string agentBundle, std::function<void()> terminate)
    : window_(window), executor_(executor), workspace_(std::move(workspace)),
      agentBundle_(std::move(agentBundle)), terminate_(std::move(terminate)) {}

std::string UpdateButtons::updaterPath(const std::string& applicationPath) {
  std::filesystem::path bundle(applicationPath);
  // "/Applications/Lumivane.app/" names the same bundle.
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return (bundle.parent_path() / "Lumivane Updater.app").string();
}

void UpdateButtons::onUpdateNowButtonPressed() {
  window_.hideWindowWithoutDelay();
  // The task captures this, so the buttons object must outlive it.
  executor_.executeInBackground([this] { startUpdater(); }, false);
}

void UpdateButtons::startUpdater() {
  // Failures end in a log line, and std::exception is caught so it does not leave the background
  // task.
  try {
    if (agentBundle_.empty()) {
      LV_LOG_ERROR("The agent's own bundle is not known; the Updater was not started.");
      return;
    }
    const std::string updater = updaterPath(agentBundle_);
    // A null workspace is reported the same way as a failed launch.
    if (!workspace_ || !workspace_->launchApplication(updater)) {
      LV_LOG_ERROR("Failed to start the Updater at {}", updater);
      return;
    }
    LV_LOG_INFO("Started the Updater at {}", updater);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while starting the Updater for update now process. Reason {} Trace: {}", e.what(),
                 stackTrace());
  }
}

void UpdateButtons::onUpdateLaterButtonPressed() {
  // An empty callback makes this button do nothing.
  if (terminate_) terminate_();
}

}  // namespace lv
