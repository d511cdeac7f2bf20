/*
 * Follows one helper-run deployment at a time through the status file the helper rewrites. Each
 * poll on the main thread either finishes the deployment, shows a licence agreement, or hands the
 * status to checkJob. checkJob asks JobWatch on the background queue whether the helper's job is
 * alive, then back on the main thread polls again, takes a last look, or fails. A completed
 * install leads to up to six launch attempts. Delayed and cross-thread work holds only a weak
 * reference to self_, so it does nothing once the tracker is destroyed.
 */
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
  // `work` gets the tracker only if self_ still exists when the delay ends.
  c_.executor.delayForMs(ms, [weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void DeploymentTracker::trackDeployment(const std::string& statusFile) {
  // Agreements answered during an earlier deployment must not hide the window for this one.
  shown_.reset();
  answered_.reset();
  launchAppWhenInstalled(statusFile);
}

void DeploymentTracker::launchAppWhenInstalled(const std::string& statusFile) {
  // Incrementing generation_ retires every earlier tracking record: their pending polls and job
  // verdicts compare generations and stop.
  auto tracking = std::make_shared<Tracking>(Tracking{++generation_, statusFile, c_.executableName.get(),
                                                      std::make_shared<JobWatch>(c_.helper, c_.clock, statusFile,
                                                                                 c_.limits)});
  poll(tracking, false);
}

void DeploymentTracker::poll(const std::shared_ptr<Tracking>& tracking, bool lastLook) {
  // A newer deployment has taken the status file over.
  if (tracking->generation != generation_) return;
  const std::string& statusFile = tracking->statusFile;
  const auto record = plist::readFile(statusFile);
  if (!record || !record->is_object()) {
    // Nothing will ever make an unreadable file final: the deployment ends here.
    LV_LOG_ERROR("Failed to read the deployment status file {}; the deployment has stopped.", statusFile);
    endDeployment(statusFile, false);
    return;
  }
  if (!JobWatch::belongsTo(*record, tracking->deployment)) {
    // Another installation reports into the file now: this one's outcome will not be seen.
    LV_LOG_ERROR("The status file reports {} instead of {}; the deployment is no longer followed.",
                 json::stringMember(*record, "deployment").value_or(""), tracking->deployment);
    // Only the activity line goes. No error state is set, and the file is left to the other
    // installation.
    c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
    return;
  }
  const std::string status = json::stringMember(*record, "status").value_or("");
  if (status == "installCompleted") {
    LV_LOG_INFO("External App installed successfully.");
    c_.menu.addItemToMenuWithTitle(std::string(kActivityLaunchingApplication));
    retryApplicationLaunchUntilSuccess(tracking->deployment, statusFile, 0);
  } else if (status == "installFailed") {
    // An agreement without text is no agreement: nothing to show, the installation failed.
    auto description = json::stringMember(*record, "description");
    // A description of only spaces, tabs or line breaks counts as none, so it ends the deployment
    // instead of showing an empty agreement.
    if (description && description->find_first_not_of(" \t\r\n") == std::string::npos) description.reset();
    // Both image path and text identify an agreement, so a new image or changed text is shown
    // again.
    const Agreement agreement{json::stringMember(*record, "filePath").value_or(""), description.value_or("")};
    if (description && answered_ == agreement) {
      // Answered already: the helper has not taken the image up yet.
      after(kPollIntervalMs, [tracking](DeploymentTracker& self) { self.poll(tracking, false); });
      return;
    }
    LV_LOG_ERROR("External App installation failed.");
    if (description) {
      // The file stays: the licensed installation reads its record.
      shown_ = agreement;
      presentEulaWindow(statusFile, *description);
      return;
    }
    endDeployment(statusFile, true);
  } else if (status == "downloadFailed") {
    LV_LOG_ERROR("External App download failed.");
    endDeployment(statusFile, true);
  } else if (lastLook) {
    LV_LOG_ERROR("The helper's job for {} ended without a final status.", tracking->deployment);
    endDeployment(statusFile, false);
  } else {
    checkJob(tracking, status);
  }
}

// The verdict is acted on back on the main thread, and only while this tracking record is still
// the current generation.
void DeploymentTracker::checkJob(const std::shared_ptr<Tracking>& tracking, const std::string& status) {
  c_.executor.executeInBackground(
      [weak = std::weak_ptr(self_), tracking, status] {
        const auto verdict = tracking->watch->check(status);
        auto self = weak.lock();
        if (!self) return;
        (*self)->c_.executor.executeInMainThread([weak, tracking, verdict] {
          auto self = weak.lock();
          if (!self) return;
          auto& tracker = **self;
          if (tracking->generation != tracker.generation_) return;
          switch (verdict) {
            case JobWatch::Verdict::Waiting:
              tracker.after(kPollIntervalMs, [tracking](DeploymentTracker& t) { t.poll(tracking, false); });
              break;
            case JobWatch::Verdict::Gone:
              // The job may have written its final status just before it went.
              tracker.poll(tracking, true);
              break;
            case JobWatch::Verdict::Stalled:
              tracker.endDeployment(tracking->statusFile, false);
              break;
            // Unlike the other failures, the status file is kept and the helper-unreachable view
            // is shown.
            case JobWatch::Verdict::Unreachable:
              tracker.c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
              tracker.onHelperUnreachable();
              break;
          }
        });
      },
      false);
}

// The deploying line always leaves the menu, the status file only when asked, and the error state
// follows on the main thread.
void DeploymentTracker::endDeployment(const std::string& statusFile, bool removeFile) {
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
  if (removeFile) removeStatusFile(statusFile);
  onDeployError(kInstallFailedMessage);
}

// Each attempt waits 2000 ms, then runs on the background queue, so the sixth and last attempt
// starts at least 12 s after the install completed.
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
  // Attempts count from 0: attempt 4 schedules attempt 5 because 5 < 6, and attempt 5 is last
  // because 6 < 6 fails.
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
  // The tracker is the window's delegate, so the user's answer comes back to onEulaAgree or
  // onEulaDisagree.
  c_.eula.showWindowWithEula(eulaText, statusFile, c_.executableName.get(), this);
  c_.window.hideWindowWithoutDelay();
  c_.eula.bringToFront();
}

void DeploymentTracker::onEulaAgree() {
  // Recording the answer lets poll recognise the same agreement still in the file and keep waiting
  // instead of asking again.
  answered_ = shown_;
  c_.states.setLaunchPackageDeployingState();
  c_.model.setWindowVisibleValue(true);
  c_.window.bringWindowToFront();
}

void DeploymentTracker::onEulaDisagree() {
  answered_ = shown_;
  c_.window.bringWindowToFront();
  // Declining ends the deployment: the activity line goes with it.
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
  onDeployError("Failed to deploy application.");
}

void DeploymentTracker::onDeploySuccess() {
  // The status window hides one second after a successful launch.
  after(kHideAfterDeployMs, [](DeploymentTracker& self) { self.c_.window.hideWindowWithDelay(); });
}

void DeploymentTracker::onHelperUnreachable() {
  // Posted to the main thread; the deploy error state is set before the helper-unreachable view.
  c_.executor.executeInMainThread([weak = std::weak_ptr(self_)] {
    if (auto self = weak.lock()) {
      (*self)->c_.states.setDeployErrorState();
      (*self)->c_.states.showHelperUnreachable();
    }
  });
}

void DeploymentTracker::onDeployError(const std::string& /*message*/) {
  // Posted to the main thread, so a failure may be reported from any thread, including the
  // background launch attempts.
  c_.executor.executeInMainThread([weak = std::weak_ptr(self_)] {
    if (auto self = weak.lock()) (*self)->c_.states.setDeployErrorState();
  });
}

}  // namespace lv
