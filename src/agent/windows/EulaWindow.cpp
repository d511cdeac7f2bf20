/*
 * Shows a disk image's licence agreement and turns the user's single answer into delegate calls
 * and, on agreement, an install command for the privileged helper. showWindowWithEula must come
 * first: it stores the status file, executable and delegate and re-arms answered_, which otherwise
 * blocks every answer. Delayed steps go through after, which drops them once the window is
 * destroyed.
 */
#include "agent/windows/EulaWindow.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/log/Log.h"

namespace lv {

EulaWindow::EulaWindow(FrontEnd& frontEnd, Executor& executor, HelperChannel* helper)
    : frontEnd_(frontEnd), executor_(executor), helper_(helper) {}

std::string EulaWindow::installLicensedDmgCommand(const std::string& statusFile, const std::string& appName) {
  const nlohmann::json document = {
      {"command", "install_licensed_dmg"}, {"statusFile", statusFile}, {"appName", appName}};
  // nlohmann's default object keeps keys sorted, so the text lists appName, command and statusFile
  // in that order, indented by two spaces.
  return document.dump(2);
}

void EulaWindow::after(int ms, std::function<void(EulaWindow&)> work) {
  // The weak pointer turns a delayed step into a no-op once the window is destroyed.
  executor_.delayForMs(ms, [weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void EulaWindow::showWindowWithEula(const std::string& eula, const std::string& statusFile,
                                    const std::string& executableName, EulaWindowDelegate* delegate) {
  statusFile_ = statusFile;
  executableName_ = executableName;
  delegate_ = delegate;
  answered_ = false;
  std::weak_ptr weak(self_);
  frontEnd_.loadEulaWindow(eula, {.agree =
                                      [weak] {
                                        if (auto self = weak.lock()) (*self)->eulaAgreeButtonClicked();
                                      },
                                  .disagree =
                                      [weak] {
                                        if (auto self = weak.lock()) (*self)->eulaDisagreeButtonClicked();
                                      }});
}

void EulaWindow::bringToFront() { frontEnd_.orderEulaWindowFront(); }

void EulaWindow::eulaAgreeButtonClicked() {
  if (answered_) return;
  answered_ = true;
  LV_LOG_INFO("Licence agreement accepted for {}", executableName_);
  if (delegate_ != nullptr) delegate_->onEulaAgree();
  // Copies are taken now so a later showWindowWithEula cannot change what the five-second resume
  // uses.
  const std::string statusFile = statusFile_;
  auto* delegate = delegate_;
  // Order after agreeing: the delegate is told at once, the window closes and the install is sent
  // at 200 ms, and status-file tracking resumes at 5000 ms.
  after(kResumeTrackingDelayMs, [delegate, statusFile](EulaWindow&) {
    if (delegate != nullptr) delegate->launchAppWhenInstalled(statusFile);
  });
  after(kCloseDelayMs, [](EulaWindow& self) { self.frontEnd_.closeWindow(AppWindow::Eula); });
  const std::string command = installLicensedDmgCommand(statusFile_, executableName_);
  after(kInstallDelayMs, [command](EulaWindow& self) {
    HelperChannel* helper = self.helper_;
    self.executor_.executeInBackground(
        [helper, command] {
          // A null helper logs and installs nothing; the rest of the agreement flow still runs.
          if (helper == nullptr) {
            LV_LOG_ERROR("No connection to the helper; the licensed disk image was not installed.");
            return;
          }
          std::int64_t retval = 0;
          (void)helper->sendSudoCommand(command, retval);
        },
        false);
  });
}

void EulaWindow::eulaDisagreeButtonClicked() {
  if (answered_) return;
  answered_ = true;
  LV_LOG_INFO("Licence agreement declined for {}", executableName_);
  if (delegate_ != nullptr) delegate_->onEulaDisagree();
  frontEnd_.closeWindow(AppWindow::Eula);
}

void EulaWindow::closedWithoutAnswer() {
  if (answered_) return;
  answered_ = true;
  LV_LOG_INFO("Licence agreement window closed; counted as declined for {}", executableName_);
  // Reported as a disagreement, but the window is not closed again, since it is already closed.
  if (delegate_ != nullptr) delegate_->onEulaDisagree();
}

}  // namespace lv
