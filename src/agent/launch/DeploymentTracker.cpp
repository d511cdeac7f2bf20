#include "agent/launch/DeploymentTracker.h"

#include <filesystem>

#include "core/wire/JsonAccess.h"
#include "core/install/StatusFile.h"
#include "core/log/Log.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

constexpr char kInstallFailedMessage[] = "Failed to install application";

void removeStatusFile(const std::string& statusFile) {
  std::error_code ec;
  std::filesystem::remove(statusFile, ec);
}

}  // namespace

DeploymentTracker::DeploymentTracker(Collaborators collaborators) : c_(std::move(collaborators)) {}

void DeploymentTracker::after(std::int32_t ms, std::function<void(DeploymentTracker&)> work) {
  c_.executor.delayForMs(ms, [weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void DeploymentTracker::launchAppWhenInstalled(const std::string& statusFile) {
  const auto record = plist::readFile(statusFile);
  if (!record || !record->is_object()) {
    // Nothing will ever make an unreadable file final: the deployment ends here.
    LV_LOG_ERROR("Failed to read the deployment status file {}; the deployment has stopped.", statusFile);
    endDeployment(statusFile, false);
    return;
  }
  const std::string status = status::statusOf(*record);
  if (status == "installCompleted") {
    LV_LOG_INFO("External App installed successfully.");
    c_.menu.addItemToMenuWithTitle(std::string(kActivityLaunchingApplication));
    retryApplicationLaunchUntilSuccess(c_.executableName.get(), statusFile, 0);
  } else if (status == "installFailed") {
    LV_LOG_ERROR("External App installation failed.");
    if (auto description = status::descriptionOf(*record)) {
      // The file stays: the licensed installation reads its record.
      presentEulaWindow(statusFile, *description);
      return;
    }
    endDeployment(statusFile, true);
  } else if (status == "downloadFailed") {
    LV_LOG_ERROR("External App download failed.");
    endDeployment(statusFile, true);
  } else {
    after(kPollIntervalMs, [statusFile](DeploymentTracker& self) { self.launchAppWhenInstalled(statusFile); });
  }
}

void DeploymentTracker::endDeployment(const std::string& statusFile, bool removeFile) {
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
  if (removeFile) removeStatusFile(statusFile);
  onDeployError(kInstallFailedMessage);
}

void DeploymentTracker::retryApplicationLaunchUntilSuccess(const std::string& name, const std::string& statusFile,
                                                           int attemp) {
  after(kLaunchAttemptDelayMs, [name, statusFile, attemp](DeploymentTracker& self) {
    self.c_.executor.executeInBackground(
        [weak = std::weak_ptr(self.self_), name, statusFile, attemp] {
          if (auto tracker = weak.lock()) (*tracker)->attemptLaunch(name, statusFile, attemp);
        },
        false);
  });
}

void DeploymentTracker::attemptLaunch(const std::string& name, const std::string& statusFile, int attempt) {
  if (c_.apps.runLocallyInstalledApp(name)) {
    removeStatusFile(statusFile);
    onDeploySuccess();
    c_.menu.removeItemFromMenuWithTitle(std::string(kActivityLaunchingApplication));
    LV_LOG_INFO("Successfully launched local application.");
    return;
  }
  if (attempt + 1 < kLaunchAttempts) {
    retryApplicationLaunchUntilSuccess(name, statusFile, attempt + 1);
    return;
  }
  // The status file stays for support; the activity line does not claim a launch any more.
  LV_LOG_INFO("Failed to launch application {}", name);
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityLaunchingApplication));
  onDeployError("Failed to launch application");
}

void DeploymentTracker::presentEulaWindow(const std::string& statusFile, const std::string& eulaText) {
  c_.eula.showWindowWithEula(eulaText, statusFile, c_.executableName.get(), this);
  c_.window.hideWindowWithoutDelay();
  c_.eula.bringToFront();
}

void DeploymentTracker::onEulaAgree() {
  c_.states.setLaunchPackageDeployingState();
  c_.model.setWindowVisibleValue(true);
  c_.window.bringWindowToFront();
}

void DeploymentTracker::onEulaDisagree() {
  c_.window.bringWindowToFront();
  // Declining ends the deployment: the activity line goes with it.
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
  onDeployError("Failed to deploy application.");
}

void DeploymentTracker::onDeploySuccess() {
  after(kHideAfterDeployMs, [](DeploymentTracker& self) { self.c_.window.hideWindowWithDelay(); });
}

void DeploymentTracker::onDeployError(const std::string& /*message*/) {
  c_.executor.executeInMainThread([weak = std::weak_ptr(self_)] {
    if (auto self = weak.lock()) (*self)->c_.states.setDeployErrorState();
  });
}

}  // namespace lv
