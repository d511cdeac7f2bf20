// Remote-desktop clients: their updates (ClientUpdates) and what the window shows of
// their installations and launches (RemoteDesktopReactions).
#include "agent/AppDelegate.h"

namespace lv {

// Builds ClientUpdates first and RemoteDesktopReactions second, because the reactions take a
// reference to *clientUpdates_. menu_, window_ and states_ are dereferenced here, so they must
// already exist when this runs.
void AppDelegate::createClientUpdates() {
  clientUpdates_ = std::make_unique<ClientUpdates>(ClientUpdates::Collaborators{
      .executor = executor_,
      .menu = *menu_,
      .window = *window_,
      .model = model_,
      .states = *states_,
      .comService = [this] { return context_.comService.get(); },
      .makeUtilities = [this] { return makeUtilities(); },
      .versioningResponse = [this] { return versioningResponse(); },
      .refreshVersioningResponse = [this]() -> std::optional<nlohmann::json> {
        // The refresh result is unwrapped to its response member; when the refresh yields nothing,
        // ClientUpdates gets std::nullopt instead.
        auto fresh = refreshVersioningResponse();
        if (!fresh) return std::nullopt;
        return std::move(fresh->response);
      }});
  // Receives *clientUpdates_, so this line must stay after the ClientUpdates construction above.
  clientReactions_ = std::make_unique<RemoteDesktopReactions>(executor_, *menu_, *states_, *window_, *clientUpdates_);
}

// The pre-deploy checks, the update check and the scheduler pass their arguments unchanged to
// clientUpdates_, which is dereferenced without a check, so createClientUpdates must have run
// first.
void AppDelegate::checkVMWarePreDeploy(bool preDeployDisabled, bool foreground) {
  clientUpdates_->checkVMWarePreDeploy(preDeployDisabled, foreground);
}
void AppDelegate::checkParallelsPreDeploy(bool preDeployDisabled, bool foreground) {
  clientUpdates_->checkParallelsPreDeploy(preDeployDisabled, foreground);
}
void AppDelegate::checkWVDPreDeploy(bool preDeployDisabled, bool foreground) {
  clientUpdates_->checkWVDPreDeploy(preDeployDisabled, foreground);
}
void AppDelegate::checkForUpdates() { clientUpdates_->checkForUpdates(); }
void AppDelegate::setupScheduler(double interval) { clientUpdates_->setupScheduler(interval); }

// Every installation and launch callback from the service forwards to clientReactions_ with no
// work of its own. The same order rule holds: createClientUpdates must have run.
void AppDelegate::onVmwareInstallingOrUpdating() { clientReactions_->onVmwareInstallingOrUpdating(); }
void AppDelegate::onVmwareInstallationSuccess() { clientReactions_->onVmwareInstallationSuccess(); }
void AppDelegate::onVmwareInstallationError() { clientReactions_->onVmwareInstallationError(); }
void AppDelegate::onVmwareAppLaunchSuccess() { clientReactions_->onVmwareAppLaunchSuccess(); }
void AppDelegate::onVmwareAppLaunchError() { clientReactions_->onVmwareAppLaunchError(); }
void AppDelegate::onParallelsInstallingOrUpdating() { clientReactions_->onParallelsInstallingOrUpdating(); }
void AppDelegate::onParallelsInstallationSuccess() { clientReactions_->onParallelsInstallationSuccess(); }
void AppDelegate::onParallelsInstallationError() { clientReactions_->onParallelsInstallationError(); }
void AppDelegate::onParallelsAppLaunchSuccess() { clientReactions_->onParallelsAppLaunchSuccess(); }
void AppDelegate::onParallelsAppLaunchError() { clientReactions_->onParallelsAppLaunchError(); }
void AppDelegate::onWVDClientMSRDInstallingOrUpdating() { clientReactions_->onWVDClientMSRDInstallingOrUpdating(); }
void AppDelegate::onWVDClientMSRDInstalled() { clientReactions_->onWVDClientMSRDInstalled(); }
void AppDelegate::onWVDClientMSRDAppLaunchSuccess() { clientReactions_->onWVDClientMSRDAppLaunchSuccess(); }
void AppDelegate::onWVDClientMSRDAppLaunchError() { clientReactions_->onWVDClientMSRDAppLaunchError(); }
void AppDelegate::onHelperUnreachable() { clientReactions_->onHelperUnreachable(); }

}  // namespace lv
