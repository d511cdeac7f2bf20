/*
 * Drives the uninstaller through one pass from confirmation to outcome. Button and window actions
 * move phase_ from Confirmation to Removing to Finished, and each move pushes a state name and
 * control values to the view. Remove hands removeInBackground to a background task. That task
 * reads and digests the bundled script, runs those same bytes as root, and then posts progress
 * values and finish back to the main queue. The background task reaches the view only through
 * onMain.
 */
#include "uninstaller/AppDelegate.h"

#include <exception>
#include <sstream>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "uninstaller/ScriptDigest.h"

namespace lv::uninstaller {
namespace {

// The bar gets 101 values, 0 through 100, one after each kProgressStepDelay, so it fills in 101
// waits.
constexpr int kProgressSteps = 100;
constexpr Clock::Duration kProgressStepDelay{10};

namespace key {
const char* const kConfirmTitle = "Uninstall Lumivane";
const char* const kConfirmMessage =
    "Lumivane and all its components will be removed from this computer. You will be asked for an "
    "administrator's password.";
const char* const kRemovingTitle = "Uninstalling...";
const char* const kRemovingMessage = "Please wait until the current program is finished uninstalling.";
const char* const kSuccessTitle = "Uninstall is complete";
const char* const kSuccessMessage = "All Lumivane components have been removed successfully.";
const char* const kCancelledTitle = "User cancelled";
const char* const kScriptErrorTitle = "Script error";
const char* const kCancelledMessage = "The uninstallation of Lumivane has been cancelled.";
const char* const kFailedTitle = "Uninstall failed";
const char* const kFailedMessage =
    "Some Lumivane components could not be removed. Please try again or contact support.";
}  // namespace key

}  // namespace

AppDelegate::AppDelegate(UninstallerEnvironment env)
    : env_(std::move(env)),
      texts_(LocalizationTable::load(env_.bundlePath / "Contents/Resources/Localizable.strings")) {}

// Without a table, the key itself is shown, and the keys are English texts. For example,
// kRemovingTitle appears as "Uninstalling...".
std::string AppDelegate::text(const std::string& key) const { return texts_ ? texts_->text(key) : key; }

void AppDelegate::set(std::string_view control, ControlValue value) { env_.view->controlChanged(control, value); }

void AppDelegate::onMain(Task task) { env_.mainQueue->post(std::move(task)); }

std::filesystem::path AppDelegate::scriptPath() const {
  return env_.bundlePath / "Contents/Resources" / kScriptName;
}

// Sets the confirmation layout: only Remove and Cancel are shown, and the close control is
// enabled.
void AppDelegate::applicationDidFinishLaunching() {
  env_.view->setFonts();
  for (const char* button : {"ok", "cancel", "remove"}) env_.view->setButtonTitle(button);
  // The confirmation window as the bundle lays it out.
  env_.view->stateEntered("confirmation");
  set(control::kCloseEnabled, true);
  set(control::kProgressBarHidden, true);
  set(control::kProgressBarValue, 0.0);
  set(control::kTitleLabel, text(key::kConfirmTitle));
  set(control::kMessageLabel, text(key::kConfirmMessage));
  set(control::kRemoveButtonHidden, false);
  set(control::kCancelButtonHidden, false);
  set(control::kOkButtonHidden, true);
  set(control::kLoaderImageViewHidden, true);
  set(control::kSuccessImageViewHidden, true);
}

void AppDelegate::onRemove() {
  // A second press, or a press after the outcome, is ignored, so the script is started at most
  // once per run.
  if (phase_ != Phase::Confirmation) return;
  phase_ = Phase::Removing;
  env_.view->stateEntered("removing");
  set(control::kCloseEnabled, false);
  set(control::kProgressBarHidden, false);
  set(control::kTitleLabel, text(key::kRemovingTitle));
  set(control::kMessageLabel, text(key::kRemovingMessage));
  set(control::kRemoveButtonHidden, true);
  set(control::kCancelButtonHidden, true);
  set(control::kOkButtonHidden, true);
  set(control::kLoaderImageViewHidden, false);
  // The task captures this, so the delegate must outlive it. Both runners join their background
  // threads before the delegate goes out of scope.
  env_.executeInBackground([this] { removeInBackground(); });
}

void AppDelegate::onCancel() {
  if (phase_ != Phase::Confirmation) return;
  env_.exitProcess(0);
}

void AppDelegate::onOk() {
  if (phase_ != Phase::Finished) return;
  if (applicationShouldTerminateAfterLastWindowClosed()) env_.terminate();
}

void AppDelegate::windowWillClose() {
  if (phase_ == Phase::Removing) return;  // the close control is disabled meanwhile
  if (applicationShouldTerminateAfterLastWindowClosed()) env_.terminate();
}

void AppDelegate::removeInBackground() {
  // This stays Cancelled only if no branch below assigns an outcome. Every path through the try
  // block or the catch sets one.
  Outcome outcome = Outcome::Cancelled;
  try {
    // Only these bytes are compared and, when they match, run: a script swapped on
    // disk after the check is never the one that runs.
    const auto script = readAndDigest(scriptPath());
    LV_LOG_INFO("MD5 is XXXX:{}", script ? script->digest : std::string("(null)"));
    // An unreadable script gives no digest, and a digest that differs from the build's expected
    // one also ends here. Both cases end as ScriptError without running anything.
    if (!script || script->digest != env_.expectedScriptDigest) {
      outcome = Outcome::ScriptError;
    } else {
      const ScriptRun run = runScript(kScriptName, script->content);
      if (run == ScriptRun::Completed) {
        // The bar moves only after the script has exited 0. While the script runs, only the busy
        // indicator shows activity.
        for (int step = 0; step <= kProgressSteps; ++step) {
          env_.clock->sleepFor(kProgressStepDelay);
          // step is captured by value, so each posted task sets its own value even though the loop
          // has moved on.
          onMain([this, step] { set(control::kProgressBarValue, static_cast<double>(step)); });
        }
        outcome = Outcome::Success;
      } else {
        outcome = run == ScriptRun::Cancelled ? Outcome::Cancelled : Outcome::Failed;
      }
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while uninstalling. Reason: {} Trace: {}", e.what(), stackTrace());
    outcome = Outcome::Failed;
  }
  // The outcome is applied on the main queue, after all the progress posts, because they share one
  // queue.
  onMain([this, outcome] { finish(outcome); });
}

ScriptRun AppDelegate::runScript(const std::string& name, const std::string& script) {
  // "/bin/sh -s" reads the script from its standard input; what follows "--" are the
  // script's own options.
  std::vector<std::string> arguments = {"-s", "--"};
  // Off a real machine, the script is told which root to act under. For example, with root /tmp/r
  // and removeUserLogs set, the call is: /bin/sh -s -- --root /tmp/r --remove-user-logs.
  if (!env_.paths->isRealMachine()) {
    arguments.push_back("--root");
    arguments.push_back(env_.paths->root().string());
  }
  if (env_.removeUserLogs) arguments.push_back("--remove-user-logs");
  LV_LOG_INFO("Running {} as root", name);
  const PrivilegedResult result = env_.runner->runAsRootWithInput("/bin/sh", arguments, script);
  // A dismissed password prompt means the script never ran.
  if (result.authorizationStatus == errAuthorizationCanceled) {
    LV_LOG_INFO("User cancelled");
    return ScriptRun::Cancelled;
  }
  // Any other authorization failure is also reported as Cancelled, because the script did not
  // start.
  if (result.authorizationStatus != 0) {
    LV_LOG_ERROR("Something went wrong: {}", result.authorizationStatus);
    return ScriptRun::Cancelled;
  }
  // Every line of the script's standard output is logged as information. Empty lines of its error
  // output are skipped.
  std::istringstream said(result.output);
  for (std::string line; std::getline(said, line);) LV_LOG_INFO("{}: {}", name, line);
  std::istringstream complained(result.errorOutput);
  for (std::string line; std::getline(complained, line);)
    if (!line.empty()) LV_LOG_ERROR("{}: {}", name, line);
  // The tool status is checked only after authorization succeeded, so a nonzero value here is the
  // script's own exit status.
  if (result.toolStatus != 0) {
    LV_LOG_ERROR("{} failed with status {}", name, result.toolStatus);
    return ScriptRun::Failed;
  }
  return ScriptRun::Completed;
}

void AppDelegate::finish(Outcome outcome) {
  // Set first so that onOk and windowWillClose accept the user's next action.
  phase_ = Phase::Finished;
  // Indexed by Outcome, so this order must match the enum: Success, Cancelled, ScriptError,
  // Failed.
  static constexpr const char* kStateNames[] = {"success", "cancelled", "scriptError", "failed"};
  env_.view->stateEntered(kStateNames[static_cast<int>(outcome)]);
  set(control::kCloseEnabled, true);
  set(control::kOkButtonHidden, false);
  switch (outcome) {
    case Outcome::Success:
      set(control::kTitleLabel, text(key::kSuccessTitle));
      set(control::kMessageLabel, text(key::kSuccessMessage));
      set(control::kLoaderImageViewHidden, true);
      set(control::kSuccessImage, std::string("success_icon"));
      set(control::kSuccessImageViewHidden, false);
      return;
    case Outcome::Cancelled:
    case Outcome::Failed: {
      const bool cancelled = outcome == Outcome::Cancelled;
      set(control::kProgressBarValue, 100.0);
      set(control::kTitleLabel, text(cancelled ? key::kCancelledTitle : key::kFailedTitle));
      set(control::kMessageLabel, text(cancelled ? key::kCancelledMessage : key::kFailedMessage));
      set(control::kLoaderImageViewHidden, true);
      set(control::kSuccessImage, std::string("error_icon"));
      set(control::kSuccessImageViewHidden, false);
      return;
    }
    // The loader was shown when removal began and the outcome image was hidden at launch, so the
    // busy indicator keeps turning beside the error text.
    case Outcome::ScriptError:
      // The busy indicator and the outcome image stay as they are.
      set(control::kProgressBarValue, 100.0);
      set(control::kTitleLabel, text(key::kScriptErrorTitle));
      set(control::kMessageLabel, text(key::kCancelledMessage));
      return;
  }
}

}  // namespace lv::uninstaller
