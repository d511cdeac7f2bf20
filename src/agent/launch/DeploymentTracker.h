#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/windows/EulaWindow.h"
#include "agent/validation/LocallyInstalledAppsManager.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "core/exec/Synchronized.h"

namespace lv {

// Follows a Mac application deployment that the privileged helper carries out: polls the
// status file the helper rewrites, hands a disk image's licence agreement to the user when
// the helper reports one, and starts the installed application. Polls and delays run on
// the main thread, launch attempts on the background queue.
class DeploymentTracker final : public EulaWindowDelegate {
 public:
  struct Collaborators {
    Executor& executor;
    StatusWindowModel& model;
    StatusWindowStates& states;
    StatusWindowController& window;
    StatusMenu& menu;
    EulaWindow& eula;
    LocallyInstalledAppsManager apps;
    // The application of the deployment in progress; routing sets it.
    Synchronized<std::string>& executableName;
  };
  static constexpr std::int32_t kPollIntervalMs = 2000;
  static constexpr std::int32_t kLaunchAttemptDelayMs = 2000;
  static constexpr int kLaunchAttempts = 6;
  static constexpr std::int32_t kHideAfterDeployMs = 1000;

  explicit DeploymentTracker(Collaborators collaborators);
  DeploymentTracker(const DeploymentTracker&) = delete;
  DeploymentTracker& operator=(const DeploymentTracker&) = delete;

  // Starts following a new deployment (its first poll). Main thread.
  void trackDeployment(const std::string& statusFile);
  // One poll of the status file; schedules the next while the helper is still at work.
  // Main thread.
  void launchAppWhenInstalled(const std::string& statusFile) override;
  // Attempt `attemp` (from 0) to start the installed application, 2 s from now.
  void retryApplicationLaunchUntilSuccess(const std::string& name, const std::string& statusFile, int attemp);
  // Main thread.
  void presentEulaWindow(const std::string& statusFile, const std::string& eulaText);
  void onEulaAgree() override;
  void onEulaDisagree() override;

  // The outcome of an installation the agent ran or tracked; any thread.
  void onDeploySuccess();
  void onDeployError(const std::string& message);

 private:
  void attemptLaunch(const std::string& name, const std::string& statusFile, int attempt);
  // Ends a deployment the helper reported as failed, or whose status cannot be read.
  void endDeployment(const std::string& statusFile, bool removeStatusFile);
  void after(std::int32_t ms, std::function<void(DeploymentTracker&)> work);

  // A licence agreement as the status file records it: the image and the text.
  struct Agreement {
    std::string filePath, text;
    bool operator==(const Agreement&) const = default;
  };

  Collaborators c_;
  // Main thread: the agreement in the window, and the one the user answered in this
  // deployment. The helper takes up an accepted image only once its earlier work is done,
  // so the answered record can still be in the file when tracking resumes.
  std::optional<Agreement> shown_, answered_;
  std::shared_ptr<DeploymentTracker*> self_ = std::make_shared<DeploymentTracker*>(this);
};

}  // namespace lv
