/*
 * Runs the updater's startup and turns the update service's reports into steps on the main queue.
 * The constructor wires the status menu, window states and window to the front end. Launch then
 * starts the update service on a background queue. Reports arrive on the update thread, so each
 * one posts its work to the main queue, most of them after a delay, before it touches the window
 * or the states.
 */
#include "updater/AppDelegate.h"

#include "core/log/Log.h"
#include "core/log/LoggerSetup.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"

namespace lv::updater {
namespace {

// Returns null when the strings file cannot be loaded, and the states receive that null as their
// table.
std::shared_ptr<const LocalizationTable> loadTexts(const std::filesystem::path& bundle) {
  auto table = LocalizationTable::load(bundle / "Contents/Resources/Localizable.strings");
  if (!table) return nullptr;
  return std::make_shared<const LocalizationTable>(std::move(*table));
}

// Puts a separator before an argument only once text holds more than the opening parenthesis. For
// example, {"a","b"} gives "(a, b)" and an empty list gives "()".
std::string joined(const std::vector<std::string>& arguments) {
  std::string text = "(";
  for (const auto& a : arguments) text += (text.size() > 1 ? ", " : "") + a;
  return text + ")";
}

}  // namespace

// Members are built in declaration order, so env_ is moved in before menu_, states_ and window_
// dereference its front end and main queue. Both pointers must be non-null.
AppDelegate::AppDelegate(UpdaterEnvironment environment)
    : env_(std::move(environment)),
      menu_(*env_.frontEnd),
      states_(model_, menu_, *env_.frontEnd, loadTexts(env_.bundlePath)),
      window_(model_, menu_, *env_.frontEnd, *env_.mainQueue, [this] { env_.terminate(); }) {
  model_.addObserver(env_.frontEnd);
}

AppDelegate::~AppDelegate() {
  // The update may still be running; it reports to this delegate until it returns.
  updateQueue_.drain();
  model_.removeObserver(env_.frontEnd);
}

void AppDelegate::applicationWillFinishLaunching() {
  createSystemLogger();
  LV_LOG_INFO("Starting LV Updater...");
  LV_LOG_INFO("Arguments... {}", joined(env_.arguments));
  // The agent starts the updater without arguments and wants to see it; with one it
  // works hidden until an update is needed.
  if (env_.arguments.size() < 2) window_.bringWindowToFront();
  else window_.hideWindowWithDelay();

  menu_.createStatusItem(bundleVersion());
  env_.frontEnd->setFonts(env_.bundlePath / "Contents/Resources");

  updateService_ = std::make_unique<UpdateService>(
      this, 7, UpdateEnvironment{env_.paths, env_.bundlePath, env_.privilegedRunner, env_.workspace});
  env_.frontEnd->setWindowLevel(3);
  states_.setInitialState();
  // The update runs on updateQueue_, so launching returns at once, and results come back through
  // the report methods below.
  executeInBackground([this] { updateService_->updateLumivane(); });
  LV_LOG_INFO("Started LV Updater.");
}

void AppDelegate::createSystemLogger() {
  LV_LOG_INFO("console user: {}", env_.paths->consoleUser().value_or(""));
  if (env_.createFileLogger) lv::createSystemLogger(*env_.paths, env_.clock, kBundleIdentifier, spdlog::level::info);
  LV_LOG_INFO("Created LV Updater logger.");
}

// Returns an empty string when Info.plist is unreadable or is not a dictionary, or when
// CFBundleVersion is missing or not a string. The menu line then reads "Version " with nothing
// after it.
std::string AppDelegate::bundleVersion() const {
  auto info = plist::readFile(env_.bundlePath / "Contents/Info.plist");
  if (info && info->is_object()) {
    auto version = info->find("CFBundleVersion");
    if (version != info->end() && version->is_string()) return version->get<std::string>();
  }
  return "";
}

void AppDelegate::executeInBackground(Task task) { updateQueue_.async(std::move(task)); }
void AppDelegate::executeInMainThread(Task task) { env_.mainQueue->post(std::move(task)); }
// Delayed tasks are also posted to the main queue, so every state change below runs on the main
// thread once its delay has passed.
void AppDelegate::delayForMs(std::int32_t ms, Task task) { env_.mainQueue->postDelayed(ms, std::move(task)); }

void AppDelegate::showWindow() {
  executeInMainThread([this] { window_.bringWindowToFront(); });
}

void AppDelegate::onVersioningResponseAquired() {
  delayForMs(500, [this] { states_.setDownloadingUpdateState(); });
}

void AppDelegate::onUpdatePackageDownloaded() {
  LV_LOG_INFO("Upgrade package downloaded and saved");
  delayForMs(500, [this] { states_.setApplyingUpdateState(); });
}

void AppDelegate::onUpdateSuccessful() {
  // The service also reports success when checks are disabled, no update is needed or the check
  // could not run, so all of those end the application after the same 3 s.
  delayForMs(3000, [this] { env_.terminate(); });
}

// code is captured by value because the task runs 500 ms later. The task raises the window,
// re-enables the title-bar close control and shows the error state.
void AppDelegate::onUpdateError(const std::string& code) {
  LV_LOG_INFO("Update error occured.");
  delayForMs(500, [this, code] {
    window_.bringWindowToFront();
    env_.frontEnd->setCloseControlEnabled(true);
    states_.setUpdateErrorState(code);
  });
}

}  // namespace lv::updater
