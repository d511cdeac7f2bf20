#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/clients/InstallationStatusPoller.h"
#include "agent/clients/RemoteDesktopClients.h"
#include "agent/validation/ValidationService.h"
#include "core/helper/HelperChannel.h"
#include "core/config/Utilities.h"
#include "core/install/ComServiceInstaller.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace lv {

class ComServiceDelegate : public ComServiceDeployDelegate {
 public:
  virtual void onMessageRetrieved(const std::string& /*message*/) {}
  virtual void onRetrieveMessageError() {}

  // Remote-desktop clients: installation and launch outcomes.
  virtual void onVmwareInstallingOrUpdating() {}
  virtual void onVmwareInstallationSuccess() {}
  virtual void onVmwareInstallationError() {}
  virtual void onVmwareAppLaunchSuccess() {}
  virtual void onVmwareAppLaunchError() {}
  virtual void onParallelsInstallingOrUpdating() {}
  virtual void onParallelsInstallationSuccess() {}
  virtual void onParallelsInstallationError() {}
  virtual void onParallelsAppLaunchSuccess() {}
  virtual void onParallelsAppLaunchError() {}
  virtual void onWVDClientMSRDInstallingOrUpdating() {}
  virtual void onWVDClientMSRDInstalled() {}
  virtual void onWVDClientMSRDAppLaunchSuccess() {}
  virtual void onWVDClientMSRDAppLaunchError() {}
  // After an installation's error: it failed because the helper could not be reached.
  virtual void onHelperUnreachable() {}
};

// The launch and installation service: message retrieval and the installed-client queries
// here, the installation half (shared with the helper) in ComServiceInstaller, the
// remote-desktop clients in ComServiceClients.cpp.
class ComService : public ComServiceInstaller, public WvdClientProbe {
 public:
  using UtilitiesFactory = std::function<std::unique_ptr<Utilities>()>;
  // The launch request body ("client-action-request") a flow carries, or none.
  using LaunchRequest = std::optional<nlohmann::json>;
  // Called with the outcome of an installation; empty for none.
  using Completion = std::function<void(bool)>;

  // How often a started Horizon client is looked for before its launch counts as failed.
  static constexpr int kHorizonLaunchAttempts = 15;
  static constexpr std::int32_t kHorizonLaunchCheckMs = 2000;

  // Runs a task off the main thread.
  using BackgroundRunner = std::function<void(std::function<void()>)>;

  // `mainQueue` runs the status-file polls and the launch checks; `helper` may be null
  // (no helper connected: installations fail at once). `background` takes the launches
  // that follow an installation off the main thread, since they look through
  // "/Applications"; without one they run where the poll ends.
  ComService(ComServiceDelegate* delegate, unsigned ddLogLevel, ComServiceInstaller::Collaborators collaborators,
             UtilitiesFactory makeUtilities, MainQueue& mainQueue, HelperChannel* helper,
             BackgroundRunner background = {});

  // Where the installation pollers ask the helper about their jobs, off the main queue
  // (the helper may be busy with a long command); unset, they ask on the main queue.
  void setJobChecks(std::function<void(Task)> inBackground) { jobChecks_ = std::move(inBackground); }

  // Fetches the queued request named by the "client-action-request" object from the Hub.
  void executeRetrieveMessageRequest(const nlohmann::json& clientActionRequest);
  void alertMessageRetrieved(const std::string& message);
  void alertRetrieveMessageError();

  // ---- remote-desktop clients (ComServiceClients.cpp) ----
  bool isVmwareInstalled();
  bool isOmnissaInstalled();
  bool isParallelsInstalled();
  bool isWVDClientMSRDInstalled() override;
  std::optional<std::string> currentVMWareVersion();
  std::optional<std::string> currentOmnissaVersion();

  bool checkIfVmwareInstallationRequired(const nlohmann::json& versioningResponse);
  bool checkIfParallelsInstallationRequired(const nlohmann::json& versioningResponse);
  bool checkIfWVDClientInstallationRequired(const nlohmann::json& versioningResponse);

  // YES when the client is current; NO while an installation runs (its poller finishes
  // the flow) or when it cannot be installed.
  bool installVmware(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                     Completion completion);
  bool installParallels(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                        Completion completion);
  bool installWVDClientMSRD(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                            Completion completion);

  // Launches a resource through its remote-desktop client, installing or updating the
  // client first where the versioning response asks for it.
  void launchVmwareResource(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);
  void launchParallelsResource(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);
  void launchWVDClientMSRD(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);

  // Writes the status file, has the helper download and install the client and polls the
  // file. YES only when the helper answers "true".
  bool sendInstallRequestToPrivilegedTool(const std::string& url, const std::string& bundleId,
                                          const LaunchRequest& launchRequest, Completion completion);
  void launchVMWareWhenInstalled(const LaunchRequest& launchRequest, const std::filesystem::path& statusFile,
                                 Completion completion);
  void launchParallelsWhenInstalled(const LaunchRequest& launchRequest, const std::filesystem::path& statusFile,
                                    Completion completion);
  void launchWVDWhenInstalled(const LaunchRequest& launchRequest, const std::filesystem::path& statusFile,
                              Completion completion);
  void retryVmwareLaunchUntillSuccess(const nlohmann::json& launchRequest);
  bool executeProtocolLaunchRequest(const nlohmann::json& launchRequest);
  // Hands the URL to the opener without waiting; false when the opener did not start.
  bool startProtocolWithMessage(const std::string& url);

  // The same by client, for the pre-deploy chain.
  bool isClientInstalled(RemoteDesktopClient client);
  bool isClientRunning(RemoteDesktopClient client);
  bool checkIfInstallationRequired(RemoteDesktopClient client, const nlohmann::json& versioningResponse);
  bool install(RemoteDesktopClient client, const nlohmann::json& versioningResponse,
               const LaunchRequest& launchRequest, Completion completion);

  // The application bundle with this identifier under "/Applications", if any.
  std::optional<std::filesystem::path> applicationForBundleIdentifier(const std::string& bundleId) const;

 private:
  enum class InstallOutcome { Current, Pending, Failed };
  InstallOutcome installClient(RemoteDesktopClient client, const nlohmann::json& versioningResponse,
                               const LaunchRequest& launchRequest, Completion completion);
  InstallOutcome requestInstallation(RemoteDesktopClient client, const std::string& url,
                                     const LaunchRequest& launchRequest, Completion completion,
                                     std::string_view successLine);
  void launchResource(RemoteDesktopClient client, const nlohmann::json& launchRequest,
                      const nlohmann::json& versioningResponse);
  void launchWhenInstalled(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                           const std::filesystem::path& statusFile, Completion completion);
  void installationEnded(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                         const std::filesystem::path& statusFile, const Completion& completion,
                         InstallationStatusPoller::Outcome outcome);
  // A flow that never reached the helper ends as a failed installation, on the main queue.
  void failInstallation(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                        const std::filesystem::path& statusFile, Completion completion,
                        InstallationStatusPoller::Outcome outcome = InstallationStatusPoller::Outcome::Failed);
  void launchInstalledClient(RemoteDesktopClient client, const nlohmann::json& launchRequest);
  void retryVmwareLaunch(const nlohmann::json& launchRequest, int attempt);
  // Runs `work` through the background runner, while the service lives.
  void offMain(std::function<void(ComService&)> work);
  bool startWVDClient();
  std::optional<std::string> installedVersion(RemoteDesktopClient client);
  std::optional<std::string> bundleVersion(std::string_view bundleId) const;
  void alert(RemoteDesktopClientTraits::Callback callback);

  ComServiceDelegate* delegate_;
  UtilitiesFactory makeUtilities_;
  MainQueue& mainQueue_;
  BackgroundRunner background_;
  HelperChannel* helper_;
  std::function<void(Task)> jobChecks_;
  std::shared_ptr<const Paths> paths_;
  std::shared_ptr<Workspace> workspace_;
  // Deferred polls and checks end once the service is gone.
  std::shared_ptr<ComService*> self_ = std::make_shared<ComService*>(this);
};

}  // namespace lv
