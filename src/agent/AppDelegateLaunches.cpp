// Launch requests: routing, and the Mac deployments the helper carries out. The flows live
// in LaunchRouter and DeploymentTracker; the delegate's operations hand over to them.
#include "agent/AppDelegate.h"

namespace lv {

// The DeploymentTracker is built before the LaunchRouter because the router takes *deployments_.
// Each flow gets its own LocallyInstalledAppsManager built from the same paths and workspace. An
// empty env_.clock is replaced by systemClock() for the tracker.
void AppDelegate::createLaunchFlows() {
  deployments_ = std::make_unique<DeploymentTracker>(DeploymentTracker::Collaborators{
      .executor = executor_,
      .model = model_,
      .states = *states_,
      .window = *window_,
      .menu = *menu_,
      .eula = *eula_,
      .apps = LocallyInstalledAppsManager(env_.paths, env_.workspace),
      .executableName = executableName_,
      .helper = env_.helper,
      .clock = env_.clock ? env_.clock : systemClock()});
  using nlohmann::json;
  // The Jamf handlers call back into the delegate's own forwarders to jamf_. The remote-desktop
  // handlers go straight to the com service with the body and the versioning response. Only VMware
  // and Parallels have a launch-error handler here; the Microsoft Remote Desktop error comes
  // through the service's own callback.
  LaunchHandlers handlers{
      .jamfVPPEnabledLaunch = [this](const json& body) { jamfVPPEnabledLaunch(body); },
      .jamfNonVPPLaunch = [this](const json& body) { jamfNonVPPLaunch(body); },
      .jamfEbookLaunch = [this](const json& body) { jamfEbookLaunch(body); },
      .jamfPolicyLaunch = [this](const json& body) { jamfPolicyLaunch(body); },
      .launchVmwareResource = [this](const json& body, const json& response) {
        context_.comService->launchVmwareResource(body, response);
      },
      .launchParallelsResource = [this](const json& body, const json& response) {
        context_.comService->launchParallelsResource(body, response);
      },
      .launchWVDClientMSRD = [this](const json& body, const json& response) {
        context_.comService->launchWVDClientMSRD(body, response);
      },
      .onVmwareAppLaunchError = [this] { onVmwareAppLaunchError(); },
      .onParallelsAppLaunchError = [this] { onParallelsAppLaunchError(); }};
  // The router is created last and takes the handlers by move. Its collaborators refer to states_,
  // window_, menu_ and deployments_, which must outlive it.
  launchRouter_ = std::make_unique<LaunchRouter>(
      LaunchRouter::Collaborators{.executor = executor_,
                                  .states = *states_,
                                  .window = *window_,
                                  .menu = *menu_,
                                  .makeUtilities = [this] { return makeUtilities(); },
                                  .versioningResponse = [this] { return versioningResponse(); },
                                  .setVersioningResponse = [this](json r) { setVersioningResponse(std::move(r)); },
                                  .apps = LocallyInstalledAppsManager(env_.paths, env_.workspace),
                                  .paths = env_.paths,
                                  .helper = env_.helper,
                                  .executableName = executableName_,
                                  .deployments = *deployments_},
      std::move(handlers));
}

// Hands the request and its trust flag to the router; createLaunchFlows must have run first.
void AppDelegate::onLaunchRequestReceived(const nlohmann::json& request, bool fromTrustedSource) {
  launchRouter_->onLaunchRequestReceived(request, fromTrustedSource);
}















// Deployment outcomes from the helper go to the tracker unchanged.
void AppDelegate::onDeploySuccess() { deployments_->onDeploySuccess(); }

void AppDelegate::onDeployError(const std::string& message) { deployments_->onDeployError(message); }

}  // namespace lv
