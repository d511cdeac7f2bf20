#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/windows/AboutWindow.h"
#include "agent/clients/ClientUpdates.h"
#include "agent/clients/ComService.h"
#include "agent/launch/DeploymentTracker.h"
#include "agent/windows/DeviceInformationWindow.h"
#include "agent/windows/EulaWindow.h"
#include "agent/frontend/FrontEnd.h"
#include "agent/intake/HelperInstaller.h"
#include "agent/launch/JamfLaunches.h"
#include "agent/launch/LaunchRouter.h"
#include "agent/clients/RemoteDesktopReactions.h"
#include "agent/intake/SignatureTrust.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "agent/support/SupportDataCollector.h"
#include "agent/windows/UpdateButtons.h"
#include "agent/validation/ValidationService.h"
#include "core/hub/DataRequestService.h"
#include "core/helper/HelperClient.h"
#include "core/exec/Execution.h"
#include "core/exec/Synchronized.h"
#include "core/config/Utilities.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

namespace lv {

// What the agent's program hands its application delegate: the platform around it.
struct AgentEnvironment {
  std::shared_ptr<Paths> paths;
  std::shared_ptr<Clock> clock;
  MainQueue* mainQueue = nullptr;
  FrontEnd* frontEnd = nullptr;
  std::filesystem::path bundlePath;  // Lumivane.app
  std::shared_ptr<PrivilegedTaskRunner> privilegedRunner;
  std::shared_ptr<Workspace> workspace;
  Jobblessamanager* helper = nullptr;  // the one connection to the privileged helper
  std::function<void(int status)> exitProcess;
  std::function<void()> stopRunLoop;
  std::function<void(const std::string& url)> openUrl;  // the default web browser
  // Watchers of the running applications and of sleep and wake; left empty, not watched.
  std::function<std::shared_ptr<RunningApplications>(RunningApplications::Callback)> watchApplications;
  std::function<std::unique_ptr<PowerEvents>(PowerEvents::Callbacks)> watchPower;
};

// The holder of the three services.
struct Context {
  std::unique_ptr<DataRequestService> dataRequestService;
  std::unique_ptr<ComService> comService;
  std::unique_ptr<ValidationService> validationService;
};

// Owns everything the agent does: startup, the URL intake, the reactions to the services
// and the status window. Its parts live in AppDelegate*.cpp by concern.
class AppDelegate final : public DataRequestDelegate,
                          public ValidationServiceDelegate,
                          public ComServiceDelegate {
 public:
  explicit AppDelegate(AgentEnvironment environment);
  ~AppDelegate() override;

  // ---- startup and lifecycle ----
  // False when the process is ending (the helper had to be installed).
  bool applicationWillFinishLaunching();
  void removeStaleTemporaries();
  void applicationWillTerminate() {}
  void createSystemLogger();
  void writeSettings();
  void createServices();
  void receiveSleepNote();
  void receiveWakeNote();
  // The updater's presence in the running applications.
  void updaterLaunched();
  void updaterTerminated();

  // ---- URL intake ----
  // Main thread.
  void handleURLEvent(const std::string& url);
  static std::string trimTessarineProtocolPrefix(const std::string& text);

  // ---- request service reactions ----
  bool verifySignatureValidity(const nlohmann::json& request, const std::string& message) override;
  void onSignatureVerificationError() override;
  void onValidationRequestReceived(const nlohmann::json& request) override;
  void onLaunchRequestReceived(const nlohmann::json& request, bool fromTrustedSource) override;
  void onRetrieveMessageRequestReceived(const nlohmann::json& request) override;
  void onJamfEnrollMessageRequestReceived(const nlohmann::json& request) override;
  void onUnknowMessageFormat() override;
  void onUnknowRequestType() override;
  void onUnsupportedRequestSource() override;
  void onGetInfoMessageReceived() override;
  void onSendingDataError() override;
  void onFailedValidationError() override;
  void onValidationSuccess() override;
  void onMessageRetrieved(const std::string& message) override;
  void onRetrieveMessageError() override;

  // ---- launches: routing and Mac deployments (AppDelegateLaunches.cpp) ----
  // Routing is the launch router's, tracking and the licence agreement the deployment
  // tracker's; these outcomes reach them from the other flows.
  void onDeploySuccess() override;
  void onDeployError(const std::string& message) override;
  // The application being launched or deployed; any thread.
  std::string executableName() const { return executableName_.get(); }

  // ---- launches: remote-desktop clients and their updates (AppDelegateClients.cpp) ----
  void checkVMWarePreDeploy(bool preDeployDisabled, bool foreground);
  void checkParallelsPreDeploy(bool preDeployDisabled, bool foreground);
  void checkWVDPreDeploy(bool preDeployDisabled, bool foreground);
  void checkForUpdates();
  void setupScheduler(double interval);
  ClientUpdates& clientUpdates() { return *clientUpdates_; }
  void onVmwareInstallingOrUpdating() override;
  void onVmwareInstallationSuccess() override;
  void onVmwareInstallationError() override;
  void onVmwareAppLaunchSuccess() override;
  void onVmwareAppLaunchError() override;
  void onParallelsInstallingOrUpdating() override;
  void onParallelsInstallationSuccess() override;
  void onParallelsInstallationError() override;
  void onParallelsAppLaunchSuccess() override;
  void onParallelsAppLaunchError() override;
  void onWVDClientMSRDInstallingOrUpdating() override;
  void onWVDClientMSRDInstalled() override;
  void onWVDClientMSRDAppLaunchSuccess() override;
  void onWVDClientMSRDAppLaunchError() override;
  void onHelperUnreachable() override;

  // ---- launches: Jamf resources (AppDelegateJamf.cpp) ----
  // Background queue; the work is JamfLaunches'.
  void jamfPolicyLaunch(const nlohmann::json& body);
  void jamfVPPEnabledLaunch(const nlohmann::json& body);
  void jamfNonVPPLaunch(const nlohmann::json& body);
  void jamfEbookLaunch(const nlohmann::json& body);
  JamfLaunches& jamfLaunches() { return *jamf_; }
  // The agent's own download of e-books delivered as files (AppDelegateDownloads.cpp).
  void onFileDownloadError() override;
  void onFileDownloadSuccess(const std::string& path) override;
  void onFileDownloadProgressChanged(float progress) override;

  // ---- validation ----
  bool saveInstitutionIdToAdminConfigurationFile(const std::string& institutionId,
                                                 const std::string& withReturnUrl);
  void onGatheredValidationData(const models::JsonValidationResponse& data,
                                const nlohmann::json& forRequest) override;
  void onValidationError(const models::JsonValidationResponse& data,
                         const nlohmann::json& forRequest) override;

  // ---- menu items, status-window buttons and the windows they open ----
  void aboutMenuClicked() { about_->aboutMenuClicked(); }
  void deviceInfoMenuClicked() { deviceInformation_->deviceInfoMenuClicked(); }
  void copyLogFiles() { supportData_->copyLogFiles(); }
  void onUpdateNowButtonPressed() { updateButtons_->onUpdateNowButtonPressed(); }
  void onUpdateLaterButtonPressed() { updateButtons_->onUpdateLaterButtonPressed(); }

  // ---- parts, for the front end and tests ----
  StatusWindowModel& windowModel() { return model_; }
  StatusWindowStates& states() { return *states_; }
  StatusWindowController& windowController() { return *window_; }
  StatusMenu& statusMenu() { return *menu_; }
  Executor& executor() { return executor_; }
  BackgroundQueue& backgroundQueue() { return backgroundQueue_; }
  Utilities& utilityTools() { return *utilityTools_; }
  Context& context() { return context_; }
  nlohmann::json versioningResponse() const;
  void setVersioningResponse(nlohmann::json response);

 private:
  void initialHubWork(bool preDeployDisabled);
  // The configured institution's versioning response, fetched afresh and kept (even when
  // empty); nothing, with the icon idle and the window hidden, without an institution id
  // or versioning data.
  struct FreshVersioning {
    std::string institutionId;
    nlohmann::json response;
  };
  std::optional<FreshVersioning> refreshVersioningResponse();
  void createWindows();
  void createClientUpdates();
  DeviceInformationWindow::Sources deviceInformationSources();
  void observeRunningApplications();
  void observeSleepAndWake();
  std::unique_ptr<Utilities> makeUtilities() const;
  std::shared_ptr<const LocalizationTable> loadTexts() const;
  std::optional<std::string> bundleVersion() const;
  void onMainAfter(std::int32_t ms, std::function<void(AppDelegate&)> work);
  void onMain(std::function<void(AppDelegate&)> work);
  void createLaunchFlows();

  AgentEnvironment env_;
  BackgroundQueue backgroundQueue_{"com.ts.uk.Lumivane.syncQueue"};
  Executor executor_;
  StatusWindowModel model_;
  std::unique_ptr<StatusWindowController> window_;
  std::unique_ptr<StatusMenu> menu_;
  std::unique_ptr<StatusWindowStates> states_;
  std::unique_ptr<HelperInstaller> helperInstaller_;
  std::unique_ptr<Utilities> utilityTools_;
  Context context_;
  SignatureTrust signatureTrust_;
  // The services ask it whether an application runs; only this holds it.
  std::shared_ptr<RunningApplications> runningApplications_;
  std::unique_ptr<PowerEvents> powerEvents_;
  std::unique_ptr<AboutWindow> about_;
  std::unique_ptr<DeviceInformationWindow> deviceInformation_;
  std::unique_ptr<EulaWindow> eula_;
  std::unique_ptr<UpdateButtons> updateButtons_;
  std::unique_ptr<SupportDataCollector> supportData_;
  Synchronized<std::string> executableName_;
  std::unique_ptr<DeploymentTracker> deployments_;
  std::unique_ptr<LaunchRouter> launchRouter_;
  // The remote-desktop clients' updates and what the window shows of their installations.
  std::unique_ptr<ClientUpdates> clientUpdates_;
  std::unique_ptr<RemoteDesktopReactions> clientReactions_;
  // Created with the services it uses; stopped before they go.
  std::unique_ptr<JamfLaunches> jamf_;
  std::unique_ptr<JamfLaunches> makeJamfLaunches();

  mutable std::mutex versioningMutex_;
  nlohmann::json versioningResponse_ = nlohmann::json::object();

  bool splashDisabled_ = false;
  bool preDeployDisabled_ = false;
  // Updater instances running; the status item is away while any runs.
  std::uint64_t updaterIndex = 0;
  // Deferred tasks reach the delegate through this, never keeping it alive.
  std::shared_ptr<AppDelegate*> weakSelf = std::make_shared<AppDelegate*>(this);
  // The windows' slow work (device facts, the support archive), beside the request queue
  // so that neither waits for the other. Declared last: it finishes before the rest goes.
  BackgroundQueue windowQueue_{"com.ts.uk.Lumivane.windowQueue"};
};

}  // namespace lv
