#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "agent/clients/ClientUpdates.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"

namespace lv {

// What the window and the status menu show as the remote-desktop clients are installed
// and launched: the reactions to the launch service's client callbacks. Any thread may
// call them; the work runs on the main queue.
class RemoteDesktopReactions {
 public:
  static constexpr std::int32_t kLaunchSuccessDelayMs = 500;

  RemoteDesktopReactions(Executor& executor, StatusMenu& menu, StatusWindowStates& states,
                         StatusWindowController& window, ClientUpdates& updates);

  void onVmwareInstallingOrUpdating();
  void onVmwareInstallationSuccess();
  void onVmwareInstallationError();
  void onVmwareAppLaunchSuccess();
  void onVmwareAppLaunchError();
  void onParallelsInstallingOrUpdating();
  void onParallelsInstallationSuccess();
  void onParallelsInstallationError();
  void onParallelsAppLaunchSuccess();
  void onParallelsAppLaunchError();
  void onWVDClientMSRDInstallingOrUpdating();
  void onWVDClientMSRDInstalled();
  void onWVDClientMSRDAppLaunchSuccess();
  void onWVDClientMSRDAppLaunchError();
  void onHelperUnreachable();

 private:
  using State = void (StatusWindowStates::*)();
  void onMain(std::function<void(RemoteDesktopReactions&)> work);
  void installing(std::string_view activity, State state);
  // A launch that ended clears the client's installation and the launch from the menu.
  void launchSucceeded(std::string_view activity);
  void launchFailed(std::string_view activity, State state);
  void clearActivities(std::string_view activity);

  Executor& executor_;
  StatusMenu& menu_;
  StatusWindowStates& states_;
  StatusWindowController& window_;
  ClientUpdates& updates_;
  std::shared_ptr<RemoteDesktopReactions*> self_ = std::make_shared<RemoteDesktopReactions*>(this);
};

}  // namespace lv
