#pragma once
#include <memory>
#include <string>

#include "agent/frontend/FrontEnd.h"
#include "core/exec/Execution.h"
#include "core/helper/HelperChannel.h"

namespace lv {

// The deployment's side of the licence agreement; an operation left as is does nothing.
class EulaWindowDelegate {
 public:
  virtual ~EulaWindowDelegate() = default;
  virtual void onEulaAgree() {}
  virtual void onEulaDisagree() {}
  // Resumes watching the status file until the application is installed.
  virtual void launchAppWhenInstalled(const std::string& /*statusFile*/) {}
};

// The licence agreement of a disk image. Agreeing hands the licensed installation to the
// privileged helper; disagreeing ends the deployment. Main thread only.
class EulaWindow {
 public:
  EulaWindow(const EulaWindow&) = delete;
  EulaWindow& operator=(const EulaWindow&) = delete;
  static constexpr int kCloseDelayMs = 200;
  static constexpr int kInstallDelayMs = 200;
  static constexpr int kResumeTrackingDelayMs = 5000;

  // `helper` may be null: no helper connected, and agreeing installs nothing.
  EulaWindow(FrontEnd& frontEnd, Executor& executor, HelperChannel* helper);

  // Puts the agreement into the window, scrolled to its beginning, and remembers who asked.
  void showWindowWithEula(const std::string& eula, const std::string& statusFile,
                          const std::string& executableName, EulaWindowDelegate* delegate);
  // Brings the window to the front and asks for the user's attention.
  void bringToFront();

  void eulaAgreeButtonClicked();
  void eulaDisagreeButtonClicked();
  // The window was closed by other means while the status window was not visible.
  void closedWithoutAnswer();

  const std::string& statusFile() const { return statusFile_; }
  const std::string& executableName() const { return executableName_; }

  // The command document sent after the user agreed.
  static std::string installLicensedDmgCommand(const std::string& statusFile, const std::string& appName);

 private:
  void after(int ms, std::function<void(EulaWindow&)> work);

  FrontEnd& frontEnd_;
  Executor& executor_;
  HelperChannel* helper_;
  std::string statusFile_;
  std::string executableName_;
  EulaWindowDelegate* delegate_ = nullptr;
  // One answer per agreement shown: a second click or a later close changes nothing.
  bool answered_ = true;
  std::shared_ptr<EulaWindow*> self_ = std::make_shared<EulaWindow*>(this);
};

}  // namespace lv
