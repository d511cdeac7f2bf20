#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/launch/DeploymentTracker.h"
#include "agent/validation/LocallyInstalledAppsManager.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "core/helper/HelperChannel.h"
#include "core/exec/Synchronized.h"
#include "core/config/Utilities.h"
#include "platform/Paths.h"

namespace lv {

// Where routing hands a launch on: the Jamf handlers, the remote-desktop client launches
// and their launch-error callbacks. Wired by the composition root; an empty one does
// nothing. Called on the background queue, the launch-error callbacks also on the main thread.
struct LaunchHandlers {
  using BodyHandler = std::function<void(const nlohmann::json& body)>;
  using ClientLaunch = std::function<void(const nlohmann::json& body, const nlohmann::json& versioningResponse)>;
  BodyHandler jamfVPPEnabledLaunch, jamfNonVPPLaunch, jamfEbookLaunch, jamfPolicyLaunch;
  ClientLaunch launchVmwareResource, launchParallelsResource, launchWVDClientMSRD;
  std::function<void()> onVmwareAppLaunchError, onParallelsAppLaunchError;
};

// Routes "application-launch" and "multi-launch" requests by their application type: the
// source rule of the type, the versioning response where the type needs one, the URI
// schemes a remote-desktop product may open, local launches and Mac deployments.
class LaunchRouter {
 public:
  struct Collaborators {
    Executor& executor;
    StatusWindowStates& states;
    StatusWindowController& window;
    StatusMenu& menu;
    std::function<std::unique_ptr<Utilities>()> makeUtilities;
    // The cached versioning response ({} when none) and its replacement.
    std::function<nlohmann::json()> versioningResponse;
    std::function<void(nlohmann::json)> setVersioningResponse;
    LocallyInstalledAppsManager apps;
    std::shared_ptr<const Paths> paths;
    HelperChannel* helper = nullptr;  // none: nothing can be deployed
    Synchronized<std::string>& executableName;
    DeploymentTracker& deployments;
  };

  LaunchRouter(Collaborators collaborators, LaunchHandlers handlers);

  // Returns at once; the request is routed on the background queue, after the ones before it.
  void onLaunchRequestReceived(const nlohmann::json& request, bool fromTrustedSource);

  // The rest run on the background queue.
  void processVMWareLaunchRequest(const std::optional<std::string>& message, const nlohmann::json& requestBody,
                                  const std::string& product);
  void processParallelsLaunchRequest(const std::optional<std::string>& message, const nlohmann::json& requestBody,
                                     const std::string& product);
  void onVmwareProduct(const nlohmann::json& body);
  void onParallelsProduct(const nlohmann::json& body);
  void processLocalLaunchRequest(const nlohmann::json& body);
  void processMacDeploymentRequest(const nlohmann::json& body, const nlohmann::json& request, bool isTrustedSource);

  // Outcomes of a remote-desktop launch that found no institution; any thread.
  void onVmwareAppNoInstitutionIDError();
  void onParallelsAppNoInstitutionIDError();

 private:
  struct Client;
  static const Client& horizon();
  static const Client& parallels();

  void route(const nlohmann::json& request, bool fromTrustedSource);
  void routeProtocol(const nlohmann::json& body);
  // The scheme rule of a named product, then the client's launch.
  void checkScheme(const Client& client, const std::optional<std::string>& message, const nlohmann::json& body,
                   const std::string& product);
  void launchThroughClient(const Client& client, const nlohmann::json& body);
  // The cached versioning response, fetched first when none is cached.
  nlohmann::json cachedOrLoadedVersioningResponse();
  // Has the helper download and install the application, then follows its status file.
  void deploy(const std::string& name, const std::string& url);
  void onMain(std::function<void(LaunchRouter&)> work);

  Collaborators c_;
  LaunchHandlers handlers_;
  std::shared_ptr<LaunchRouter*> self_ = std::make_shared<LaunchRouter*>(this);
};

}  // namespace lv
