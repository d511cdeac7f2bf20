#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "core/helper/PrivilegedTaskRunner.h"
#include "uninstaller/UninstallView.h"

namespace lv::uninstaller {

// Everything the delegate works with, handed in by the program's composition root.
struct UninstallerEnvironment {
  std::filesystem::path bundlePath;  // LumivaneUninstall.app
  std::string expectedScriptDigest;  // of the uninstall.sh this build ships
  std::shared_ptr<const Paths> paths;
  std::shared_ptr<PrivilegedTaskRunner> runner;
  std::shared_ptr<Clock> clock;
  MainQueue* mainQueue = nullptr;
  UninstallView* view = nullptr;
  // The system's global concurrent queue.
  std::function<void(Task)> executeInBackground;
  // Ends the process at once with the status.
  std::function<void(int)> exitProcess;
  // Ends the application the usual way (its last window closed).
  std::function<void()> terminate;
  // Asks the script to remove the users' own logs too.
  bool removeUserLogs = false;
};

// How a run of the removal script ended.
enum class ScriptRun {
  Completed,  // ran as root and exited 0
  Cancelled,  // not started: the prompt was dismissed or the launch failed
  Failed,     // ran as root and exited with another status
};

// LumivaneUninstall's application delegate: confirmation, the check of the removal
// script against the digest built into the program, its run as root, and the outcome.
class AppDelegate {
 public:
  static constexpr const char* kBundleIdentifier = "com.lv.uk.LumivaneUninstall";
  static constexpr const char* kScriptName = "uninstall.sh";

  explicit AppDelegate(UninstallerEnvironment env);

  void applicationDidFinishLaunching();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  void applicationWillTerminate() {}

  // Button actions; a button that is not shown does nothing.
  void onRemove();
  void onCancel();
  void onOk();
  // The title-bar close control; ignored while it is disabled.
  void windowWillClose();

  // Runs exactly `script` (the verified bytes of the named script) as root through the
  // privileged task runner, and waits for it.
  ScriptRun runScript(const std::string& name, const std::string& script);

  std::filesystem::path scriptPath() const;
  bool isRemoving() const { return phase_ == Phase::Removing; }

 private:
  enum class Phase { Confirmation, Removing, Finished };
  enum class Outcome { Success, Cancelled, ScriptError, Failed };

  void removeInBackground();
  void finish(Outcome outcome);
  void set(std::string_view control, ControlValue value);
  std::string text(const std::string& key) const;
  void onMain(Task task);

  UninstallerEnvironment env_;
  std::optional<LocalizationTable> texts_;
  Phase phase_ = Phase::Confirmation;  // main thread only
};

}  // namespace lv::uninstaller
