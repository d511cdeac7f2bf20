// Construction, startup and lifecycle of the agent.
#include "agent/AppDelegate.h"

#include "core/config/ConfigKeys.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/log/LoggerSetup.h"
#include "core/log/StackTrace.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {
// Passed as the log level to the data request and com services; the validation service is given
// spdlog's info level directly.
constexpr unsigned kServiceLogLevel = 7;  // error, warning and info
// The identifier the system logger is created under.
constexpr const char* kBundleIdentifier = "com.lv.uk.Lumivane";
}  // namespace

// Members are built in declaration order, so backgroundQueue_ exists before executor_ takes it.
// The trust lookup reads utilityTools_ only when a key is asked for, so it may be built before the
// utilities exist.
AppDelegate::AppDelegate(AgentEnvironment environment)
    : env_(std::move(environment)),
      executor_(*env_.mainQueue, backgroundQueue_),
      signatureTrust_([this](const std::string& institutionId, bool force,
                             const std::optional<std::string>& kid) {
        // Before applicationWillFinishLaunching creates utilityTools_, every key lookup yields
        // nothing.
        return utilityTools_ ? utilityTools_->getPublicKeyForInstitution(institutionId, force, kid)
                             : std::nullopt;
      }) {
  // The window comes first because the menu takes it, and the states take both.
  window_ = std::make_unique<StatusWindowController>(model_, *env_.frontEnd, *env_.mainQueue);
  // The menu's base URL is the admin configuration's environment base URL; it is empty when that
  // is absent or before the utilities exist.
  menu_ = std::make_unique<StatusMenu>(*env_.mainQueue, *env_.frontEnd, *window_, [this] {
    return utilityTools_ ? utilityTools_->readFromAdminConfigurationFile(config::kEnvironment, config::kBaseUrl)
                               .value_or("")
                         : std::string();
  });
  // loadTexts may hand the states a null table when Localizable.strings cannot be loaded.
  states_ = std::make_unique<StatusWindowStates>(model_, *window_, *menu_, *env_.mainQueue, loadTexts());
  // The front end observes the model and the menu; the destructor removes both.
  model_.addObserver(env_.frontEnd);
  menu_->addObserver(env_.frontEnd);
  helperInstaller_ = std::make_unique<HelperInstaller>(env_.paths, env_.bundlePath, env_.privilegedRunner);
  // These run last because they use the window, the menu and the states built above.
  createWindows();
  createLaunchFlows();
  createClientUpdates();
}

AppDelegate::~AppDelegate() {
  // The watchers report from threads of their own; stop them before anything goes.
  runningApplications_.reset();
  powerEvents_.reset();
  // Long waits and downloads end now instead of holding the background queue.
  if (jamf_) jamf_->stop();
  if (context_.dataRequestService) context_.dataRequestService->cancelDownloads();
  // Background work still queued uses the services below; let it finish first.
  backgroundQueue_.drain();
  // Window work can call the validation service through the device information sources, so it is
  // drained before the members go.
  windowQueue_.drain();
  menu_->removeObserver(env_.frontEnd);
  model_.removeObserver(env_.frontEnd);
}

// The task holds only a weak handle to weakSelf's cell. Once the delegate and that cell are gone,
// lock fails and the work is dropped. The two dereferences go from the cell to the pointer to the
// delegate.
void AppDelegate::onMain(std::function<void(AppDelegate&)> work) {
  std::weak_ptr<AppDelegate*> weak = weakSelf;
  executor_.executeInMainThread([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

// Same as onMain, but the work runs after the given number of milliseconds.
void AppDelegate::onMainAfter(std::int32_t ms, std::function<void(AppDelegate&)> work) {
  std::weak_ptr<AppDelegate*> weak = weakSelf;
  executor_.delayForMs(ms, [weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

// A null table means Localizable.strings could not be read. The table is shared so the states can
// keep it beyond this call.
std::shared_ptr<const LocalizationTable> AppDelegate::loadTexts() const {
  auto table = LocalizationTable::load(env_.bundlePath / "Contents" / "Resources" / "Localizable.strings");
  if (!table) return nullptr;
  return std::make_shared<const LocalizationTable>(std::move(*table));
}

// Nothing is returned when Info.plist cannot be read or has no CFBundleVersion string.
std::optional<std::string> AppDelegate::bundleVersion() const {
  auto info = plist::readFile(env_.bundlePath / "Contents" / "Info.plist");
  return info ? json::stringMember(*info, "CFBundleVersion") : std::nullopt;
}

// Each call builds a new Utilities, so factories and background tasks do not use utilityTools_.
std::unique_ptr<Utilities> AppDelegate::makeUtilities() const {
  return std::make_unique<Utilities>(env_.paths, env_.helper);
}

// The response is written from the background queue while other threads read it, so it is copied
// out under the lock.
nlohmann::json AppDelegate::versioningResponse() const {
  std::lock_guard lock(versioningMutex_);
  return versioningResponse_;
}

void AppDelegate::setVersioningResponse(nlohmann::json response) {
  std::lock_guard lock(versioningMutex_);
  versioningResponse_ = std::move(response);
}

// utilityTools_ must exist before the admin configuration reads below, and before writeSettings
// and createServices.
bool AppDelegate::applicationWillFinishLaunching() {
  // Fonts and window style belong to the front end, which styles itself when built.
  // The status window is on screen when the agent starts; startup hides it again.
  model_.setWindowVisibleValue(true);
  window_->setHandlers({.collectSupportData = [this] { copyLogFiles(); },
                        .updateNow = [this] { onUpdateNowButtonPressed(); },
                        .updateLater = [this] { onUpdateLaterButtonPressed(); },
                        .terminate = [this] { env_.stopRunLoop(); },
                        .eulaDisagree = [this] { eula_->closedWithoutAnswer(); }});
  menu_->setHandlers({.about = [this] { aboutMenuClicked(); },
                      .deviceInformation = [this] { deviceInfoMenuClicked(); },
                      .openUrl = env_.openUrl,
                      .collectSupportData = [this] { copyLogFiles(); },
                      .quit = [this] { env_.stopRunLoop(); }});
  // The update check builds its own Utilities and runs on the background executor.
  states_->setUpdateCheck([this] { return makeUtilities()->checkIfUpdateIsRequired(); },
                          [this](Task task) { executor_.executeInBackground(std::move(task), false); });

  observeRunningApplications();
  utilityTools_ = makeUtilities();
  menu_->createStatusItem();
  createSystemLogger();
  menu_->addItemToMenuWithTitle(std::string(kActivityInitializing));

  // Only the exact text "0" disables the splash. "false" or an absent key leaves the initialising
  // state showing.
  auto splash = utilityTools_->readFromAdminConfigurationFile(config::kBehavior, "show-initialization-splash");
  if (splash && *splash == "0") {
    splashDisabled_ = true;
    LV_LOG_INFO("Show splash on init has been disbled in admin config. Hiding it.");
    // The hide is queued on the main queue instead of run inline.
    onMain([](AppDelegate& self) { self.window_->hideWindowWithoutDelay(); });
  } else {
    states_->setInitialisingState();
  }

  // Returning false here leaves the services, jamf_ and the Hub work uncreated.
  if (!helperInstaller_->installHelperIfNeeded(
          [this](const HelperPermissionAlert& a) {
            return env_.frontEnd->runAlert({AlertStyle::Warning, a.messageText, a.informativeText, a.buttons});
          },
          env_.exitProcess)) {
    return false;
  }

  menu_->makeStatusIconBusy();
  // The helper is connected only when the environment provides one.
  if (env_.helper) helperInstaller_->connectHelper(*env_.helper);

  auto preDeploy = utilityTools_->readFromAdminConfigurationFile(config::kBehavior, "disable-pre-deploy");
  // An absent value is logged as "(null)"; preDeployDisabledBy makes the decision.
  LV_LOG_INFO("disable-pre-deploy: {}", preDeploy.value_or("(null)"));
  preDeployDisabled_ = ClientUpdates::preDeployDisabledBy(preDeploy);
  // The initialising state is set again once the helper step is done, unless the splash was
  // disabled.
  if (!splashDisabled_) states_->setInitialisingState();

  writeSettings();
  LV_LOG_INFO("Starting Lumivane...");
  createServices();

  // The flag is copied so the background task uses the value fixed at this point.
  const bool preDeployDisabled = preDeployDisabled_;
  executor_.executeInBackground([this, preDeployDisabled] { initialHubWork(preDeployDisabled); }, false);
  observeSleepAndWake();

  // The hardware description is measured once, before launching completes.
  Singleton::Dependencies hardware;
  hardware.paths = env_.paths;
  hardware.helper = env_.helper;
  Singleton::provideSharedDependencies(std::move(hardware));
  (void)Singleton::sharedInstance();
  return true;
}

void AppDelegate::createSystemLogger() {
  lv::createSystemLogger(*env_.paths, env_.clock, kBundleIdentifier, spdlog::level::info);
}

// An unreadable bundle version is written as an empty Version.
void AppDelegate::writeSettings() {
  const std::string version = bundleVersion().value_or("");
  const std::string path = env_.paths->systemPath(env_.bundlePath);
  utilityTools_->writeToUserConfigurationFile("Version", version);
  utilityTools_->writeToUserConfigurationFile(config::kApplicationPath, path);
  LV_LOG_INFO("Current application version : {}", version);
  LV_LOG_INFO("Current application path : {}", path);
}

void AppDelegate::createServices() {
  // Each service gets a factory and builds its own Utilities from it.
  auto factory = [this] { return makeUtilities(); };
  LV_LOG_INFO("Creating Data Request Service");
  context_.dataRequestService = std::make_unique<DataRequestService>(this, kServiceLogLevel, factory);
  LV_LOG_INFO("Creating Com service.");
  context_.comService = std::make_unique<ComService>(
      this, kServiceLogLevel, ComServiceInstaller::Collaborators{env_.paths, nullptr, env_.workspace, env_.clock},
      factory, *env_.mainQueue, env_.helper);
  LV_LOG_INFO("Creating Validation service.");
  ValidationService::Collaborators collaborators;
  collaborators.paths = env_.paths;
  collaborators.helper = env_.helper;
  collaborators.workspace = env_.workspace;
  collaborators.clock = env_.clock;
  context_.validationService = std::make_unique<ValidationService>(
      this, spdlog::level::info, context_.comService.get(), std::move(collaborators));
  // Created after the services because it uses them.
  jamf_ = makeJamfLaunches();
}

void AppDelegate::createWindows() {
  // Slow window work goes to windowQueue_, so it never waits behind Hub requests on the background
  // queue.
  auto inWindowQueue = [this](Task task) { windowQueue_.async(std::move(task)); };
  about_ = std::make_unique<AboutWindow>(model_, *env_.frontEnd, [this] { return bundleVersion(); });
  deviceInformation_ = std::make_unique<DeviceInformationWindow>(*env_.frontEnd, *env_.mainQueue, inWindowQueue,
                                                                 deviceInformationSources());
  eula_ = std::make_unique<EulaWindow>(*env_.frontEnd, executor_, env_.helper);
  updateButtons_ = std::make_unique<UpdateButtons>(
      *window_, executor_, env_.workspace,
      env_.bundlePath.empty() ? std::string() : env_.paths->systemPath(env_.bundlePath),
      [this] { env_.stopRunLoop(); });
  // The open tool shows a folder in the file manager.
  supportData_ = std::make_unique<SupportDataCollector>(
      *env_.frontEnd, *window_, *env_.mainQueue, inWindowQueue, SupportArchive(env_.paths),
      [open = env_.openUrl](const std::filesystem::path& folder) {
        // openUrl may be an empty function; when it is, the folder is not shown.
        if (open) open(folder.string());
      });
}

// Each source is a function evaluated when the window asks. Before createServices, the system
// version is nothing and the logon domain is empty.
DeviceInformationWindow::Sources AppDelegate::deviceInformationSources() {
  DeviceInformationWindow::Sources sources;
  sources.hardwareData = [] { return Singleton::sharedInstance().getHardwareData(); };
  sources.runCommand = [](const std::string& command) { return Singleton::sharedInstance().runCommand(command); };
  sources.institutionOwned = [this] { return makeUtilities()->readFromAdminConfigurationFile(config::kFlags, "svoruo"); };
  sources.systemVersion = [this]() -> std::optional<std::string> {
    auto* validation = context_.validationService.get();
    return validation != nullptr ? validation->systemProductVersion() : std::nullopt;
  };
  sources.logonDomain = [this] {
    auto* validation = context_.validationService.get();
    return validation != nullptr ? validation->getLogonDomainFor(validation->getLocalIpAddress()) : std::string();
  };
  sources.machineFacts = std::make_shared<LinuxMachineFacts>(env_.paths->root());
  return sources;
}

std::optional<AppDelegate::FreshVersioning> AppDelegate::refreshVersioningResponse() {
  auto institutionId = utilityTools_->readFromUserConfigurationFile(config::kInstitutionId);
  if (!institutionId || institutionId->empty()) {
    LV_LOG_WARN("Institution id is not found in the configuration file.");
    onMain([](AppDelegate& self) {
      self.menu_->makeStatusIconIdle();
      self.window_->hideWindowWithoutDelay();
    });
    return std::nullopt;
  }
  auto response = utilityTools_->getVersioningResponseForInstitution(*institutionId);
  // A missing response is stored as an empty object, so no earlier response stays visible.
  setVersioningResponse(response.value_or(nlohmann::json::object()));
  menu_->makeStatusIconIdle();
  // An absent, non-object (for example an array) or empty response all count as no versioning
  // data.
  if (!response || !response->is_object() || response->empty()) {
    LV_LOG_ERROR("Failed to find versionig data from the Hub.");
    onMain([](AppDelegate& self) { self.window_->hideWindowWithoutDelay(); });
    return std::nullopt;
  }
  return FreshVersioning{std::move(*institutionId), std::move(*response)};
}

void AppDelegate::initialHubWork(bool preDeployDisabled) {
  // Exceptions are logged, so the initialising menu item below is removed on every path.
  try {
    if (const auto fresh = refreshVersioningResponse()) {
      // The key is looked up without forcing and without a key id, then kept when one is found.
      if (auto key = signatureTrust_.getPublicKey(fresh->institutionId, false, std::nullopt))
        signatureTrust_.setPublicKey(std::move(*key));
      LV_LOG_INFO("Found versioning data.");
      clientUpdates_->checkVMWarePreDeploy(preDeployDisabled, true);
      // A pre-deploy installation that has started keeps the window up.
      onMain([](AppDelegate& self) {
        // The window is hidden only when the executor has no operation queued.
        if (self.executor_.numberOfOperationsInQueue() == 0) self.window_->hideWindowWithoutDelay();
      });
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while running the initial Hub work. Reason: {} Trace: {}", e.what(),
                 stackTrace());
  }
  menu_->removeItemFromMenuWithTitle(std::string(kActivityInitializing));
}

void AppDelegate::observeRunningApplications() {
  if (!env_.watchApplications) return;
  constexpr std::string_view kUpdaterBundleId = "com.lv.uk.Updater";
  // Only the updater's bundle id is acted on; launches and terminations are handed to the main
  // queue.
  runningApplications_ = env_.watchApplications([this, kUpdaterBundleId](const std::string& bundleId, bool launched) {
    if (bundleId != kUpdaterBundleId) return;
    onMain([launched](AppDelegate& self) {
      if (launched)
        self.updaterLaunched();
      else
        self.updaterTerminated();
    });
  });
}

void AppDelegate::observeSleepAndWake() {
  if (!env_.watchPower) return;
  // Sleep and wake are handed to the main queue; a failure to observe is only logged.
  powerEvents_ = env_.watchPower(
      {.willSleep = [this] { onMain([](AppDelegate& self) { self.receiveSleepNote(); }); },
       .didWake = [this] { onMain([](AppDelegate& self) { self.receiveWakeNote(); }); },
       .notObserved = [](const std::string& reason) { LV_LOG_WARN("{}", reason); }});
}

void AppDelegate::receiveSleepNote() {
  LV_LOG_INFO("Mac went to sleep");
  clientUpdates_->receiveSleepNote();
}

void AppDelegate::receiveWakeNote() {
  LV_LOG_INFO("Mac woke up again");
  clientUpdates_->receiveWakeNote();
}

void AppDelegate::updaterLaunched() {
  // The first running instance removes the status item. For example, two launches bring the count
  // to 2 with one removal; quitting one leaves 1 and the item away; quitting the second brings 0
  // and recreates it.
  ++updaterIndex;
  if (updaterIndex == 1) menu_->removeStatusItem();
}

void AppDelegate::updaterTerminated() {
  // A termination with no counted launch is ignored, so the count never wraps below zero.
  if (updaterIndex == 0) return;
  // The status item comes back once the last updater instance has quit.
  if (--updaterIndex == 0) menu_->createStatusItem();
}

}  // namespace lv
