#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/helper/PrivilegedTaskRunner.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "updater/FrontEnd.h"
#include "updater/StatusMenu.h"
#include "updater/UpdateService.h"
#include "updater/UpdaterWindow.h"
#include "updater/WindowModel.h"
#include "updater/WindowStates.h"

namespace lv::updater {

inline constexpr const char* kBundleIdentifier = "com.lv.uk.Updater";

// What the updater's program hands its application delegate.
struct UpdaterEnvironment {
  std::shared_ptr<Paths> paths;
  std::shared_ptr<Clock> clock;
  MainQueue* mainQueue = nullptr;
  FrontEnd* frontEnd = nullptr;
  std::filesystem::path bundlePath;  // Lumivane Updater.app
  std::shared_ptr<PrivilegedTaskRunner> privilegedRunner;
  std::shared_ptr<Workspace> workspace;
  std::vector<std::string> arguments;  // the process's arguments, the program first
  std::function<void()> terminate;     // ends the application
  bool createFileLogger = true;        // false: keep the logger already installed (tests)
};

// The updater's application delegate: startup, the reactions to the update service and the
// user's actions, forwarded to the window, its states and the status menu.
class AppDelegate final : public UpdateServiceDelegate, public UserActions {
 public:
  explicit AppDelegate(UpdaterEnvironment environment);
  ~AppDelegate() override;

  void applicationWillFinishLaunching();
  void applicationWillTerminate() {}
  void createSystemLogger();

  // ---- update service reports (on the update's thread) ----
  void onUpdateError(const std::string& code) override;
  void onUpdatePackageDownloaded() override;
  void onUpdateSuccessful() override;
  void onVersioningResponseAquired() override;
  void showWindow() override;

  // ---- user actions (main thread) ----
  void windowWillClose() override { window_.windowWillClose(); }
  void onCloseButtonPressed() override { window_.onCloseButtonPressed(); }

  // ---- execution helpers ----
  void executeInBackground(Task task);
  void executeInMainThread(Task task);
  void delayForMs(std::int32_t ms, Task task);

  WindowModel& windowModel() { return model_; }
  StatusMenu& statusMenu() { return menu_; }
  WindowStates& states() { return states_; }
  UpdaterWindow& window() { return window_; }
  // Blocks until the update has run (tests).
  void waitForUpdate() { updateQueue_.drain(); }

 private:
  std::string bundleVersion() const;

  UpdaterEnvironment env_;
  WindowModel model_;
  StatusMenu menu_;
  WindowStates states_;
  UpdaterWindow window_;
  std::unique_ptr<UpdateService> updateService_;
  BackgroundQueue updateQueue_{"com.lv.uk.Updater.update"};
};

}  // namespace lv::updater
