/*
 * Holds one constant traits record per remote-desktop client and returns them through traitsOf.
 * Shared installation, launch and pre-deploy code can then branch on a RemoteDesktopClient value
 * alone. Each record supplies the versioning key, the bundle identifier to install under, the log
 * texts and the ComServiceDelegate member-function pointers to call. Texts meant to prefix a value
 * end with ": " or a trailing space. The records sit in an anonymous namespace, so traitsOf is the
 * only way to reach them. The references it returns stay valid for the whole run of the program.
 */
#include "agent/clients/RemoteDesktopClients.h"

#include "agent/clients/ComService.h"
#include "agent/status/StatusMenu.h"

namespace lv {
namespace {

// Horizon leaves checkUpToDate and checkUpdateNecessary empty, so nothing is logged at those two
// points for it. Its startsBeforeRequiredCheck is false, so the pre-deploy start text is logged
// when the installation starts rather than before the required check. Installation is requested
// under kVmWareBundleID, and all five callback slots point at the Vmware members of
// ComServiceDelegate.
const RemoteDesktopClientTraits kHorizon{
    .client = RemoteDesktopClient::Horizon,
    .versioningKey = "vmware-view-mac",
    .installBundleId = kVmWareBundleID,
    .emptyVersioningResponse = "Failed to install Horizon because versioning response is empty.",
    .installationLocation = "If needed, Horizon installation location will be: ",
    .missingMinimumVersion = "Failed to find minimum Horizon version is versioning response.",
    .exceptionCaught = "Exception caught while installin Horizon player. Reason: ",
    .checkUpToDate = {},
    .checkUpdateNecessary = {},
    .startingInstallation = "Starting Horizon view installation procedure, Horizon will be installed if needed...",
    .installedCheckForUpdate = "Horizon is installed on the system. Check if it needs to be updated.",
    .minimumVersion = "Minimum Horizon version is: ",
    .updateNecessary = "Update is necessary. Start Horizon update.",
    .successfullyInstalled = "Successfully installed the Horizon client.",
    .successfullyUpdated = "Successfully updated the Horizon client.",
    .installationFailed = "Horizon installation failed.",
    .launchRequestType = "Horizon launch request type is: ",
    .launchingResource = "Launching Horizon resource...",
    .notInstalledInstalling = "Horizon is not installed. Installing Horizon on the system...",
    .installedCheckingForUpdates = "Horizon is installed. Checking for updates...",
    .installedWhileLaunching = "Horizon is installed successfully while launching Horizon application.",
    .launchException = "Exception caught while launching Horizon resource. Reason: ",
    .installationType = "Horizon's installation type is: ",
    .startingPreDeploy = "Starting Horizon installation/update...",
    .startsBeforeRequiredCheck = false,
    .preDeployFailed = "Failed to install Horizon",
    .preDeployInstalled = "Horizon Installed Successfully.",
    .runningUpdateDeferred = "Horizon is running, update deferred",
    .installingActivity = kActivityInstallingHorizon,
    .installingOrUpdating = &ComServiceDelegate::onVmwareInstallingOrUpdating,
    .installationSuccess = &ComServiceDelegate::onVmwareInstallationSuccess,
    .installationError = &ComServiceDelegate::onVmwareInstallationError,
    .launchSuccess = &ComServiceDelegate::onVmwareAppLaunchSuccess,
    .launchError = &ComServiceDelegate::onVmwareAppLaunchError,
};

// Parallels logs a checkUpdateNecessary text, worded the same as updateNecessary, and sets
// startsBeforeRequiredCheck to true. Its checkUpToDate stays empty. All five callbacks point at
// the Parallels members of ComServiceDelegate.
const RemoteDesktopClientTraits kParallels{
    .client = RemoteDesktopClient::Parallels,
    .versioningKey = "parallels-rdp-mac",
    .installBundleId = kParallelsBundleID,
    .emptyVersioningResponse = "Failed to install Parallels because versioning response is empty.",
    .installationLocation = "Parallels installation location: ",
    .missingMinimumVersion = "Failed to find minimum Parallels version is versioning response.",
    .exceptionCaught = "Exception caught while installin Parallels player. Reason: ",
    .checkUpToDate = {},
    .checkUpdateNecessary = "Update is necessary. Start Parallels update.",
    .startingInstallation = "Starting Parallels installation procedure...",
    .installedCheckForUpdate = "Parallels is installed on the system. Check if it needs to be updated.",
    .minimumVersion = "Minimum Parallels version is: ",
    .updateNecessary = "Update is necessary. Start Parallels update.",
    .successfullyInstalled = "Successfully installed the Parallels client.",
    .successfullyUpdated = "Successfully updated the Parallels client.",
    .installationFailed = "Parallels installation failed.",
    .launchRequestType = "Parallels launch request type is: ",
    .launchingResource = "Launching Parallels resource...",
    .notInstalledInstalling = "Parallels is not installed. Installing Parallels on the system...",
    .installedCheckingForUpdates = "Parallels is installed. Checking for updates...",
    .installedWhileLaunching = "Parallels is installed successfully while launching Parallels application.",
    .launchException = "Exception caught while launching Parallels resource. Reason: ",
    .installationType = "Parallels' installation type is: ",
    .startingPreDeploy = "Starting Parallels installation/update...",
    .startsBeforeRequiredCheck = true,
    .preDeployFailed = "Failed to install Parallels.",
    .preDeployInstalled = "Parallels Client installed successfully.",
    .runningUpdateDeferred = "Parallels is running, update deferred",
    .installingActivity = kActivityInstallingParallels,
    .installingOrUpdating = &ComServiceDelegate::onParallelsInstallingOrUpdating,
    .installationSuccess = &ComServiceDelegate::onParallelsInstallationSuccess,
    .installationError = &ComServiceDelegate::onParallelsInstallationError,
    .launchSuccess = &ComServiceDelegate::onParallelsAppLaunchSuccess,
    .launchError = &ComServiceDelegate::onParallelsAppLaunchError,
};

// WVD is the only record with a checkUpToDate text, the shared kUpgradeNotNecessary. It is also
// the only one whose installationError is null, so code calling it as (delegate.*cb)() must test
// the pointer first. Calling a null member-function pointer is undefined. Its installationSuccess
// points at onWVDClientMSRDInstalled, and its menu activity line is
// kActivityInstallingRemoteDesktop.
const RemoteDesktopClientTraits kWvd{
    .client = RemoteDesktopClient::WVD,
    .versioningKey = "microsoft-wvd-mac",
    .installBundleId = kWvdBundleID,
    .emptyVersioningResponse = "Failed to install WVDClientMSRD because versioning response is empty.",
    .installationLocation = "WVDClientMSRD installation location: ",
    .missingMinimumVersion = "Failed to find minimum WVDClientMSRD version is versioning response.",
    .exceptionCaught = "Exception caught while installin WVDClientMSRD. Reason: ",
    .checkUpToDate = kUpgradeNotNecessary,
    .checkUpdateNecessary = "Update is necessary. Start WVDClientMSRD update.",
    .startingInstallation = "Starting WVDClientMSRD installation procedure...",
    .installedCheckForUpdate = "WVDClientMSRDI is installed on the system. Check if it needs to be updated.",
    .minimumVersion = "Minimum WVDClientMSRD version is: ",
    .updateNecessary = "Update is necessary. Start WVDClientMSRD update.",
    .successfullyInstalled = "Successfully installed the WVDClientMSRD client.",
    .successfullyUpdated = "Successfully updated the WVDClientMSRD client.",
    .installationFailed = "WVD intallation failed.",
    .launchRequestType = "WVD launch request type is: ",
    .launchingResource = "Launching WVDClientMSRD...",
    .notInstalledInstalling = "WVDClientMSRD is not installed. Installing WVDClientMSRD on the system...",
    .installedCheckingForUpdates = "WVDClientMSRD is installed. Checking for updates...",
    .installedWhileLaunching = "WVDClientMSRD is installed successfully while launching.",
    .launchException = "Exception caught while launching WVD Client. Reason: ",
    .installationType = "WVDClientMSRD installation type is: ",
    .startingPreDeploy = "Starting WVDClientMSRD installation/update...",
    .startsBeforeRequiredCheck = true,
    .preDeployFailed = "Failed to install WVDClientMSRD.",
    .preDeployInstalled = "WVDClientMSRD installed successfully.",
    .runningUpdateDeferred = "WVD is running, update deferred",
    .installingActivity = kActivityInstallingRemoteDesktop,
    .installingOrUpdating = &ComServiceDelegate::onWVDClientMSRDInstallingOrUpdating,
    .installationSuccess = &ComServiceDelegate::onWVDClientMSRDInstalled,
    .installationError = nullptr,
    .launchSuccess = &ComServiceDelegate::onWVDClientMSRDAppLaunchSuccess,
    .launchError = &ComServiceDelegate::onWVDClientMSRDAppLaunchError,
};

}  // namespace

// Maps an enum value to its record by reference. For example,
// traitsOf(RemoteDesktopClient::WVD).versioningKey is "microsoft-wvd-mac" and its installBundleId
// is kWvdBundleID. The switch covers every enumerator, so control leaves it only for a value
// outside the enum, such as an integer cast to RemoteDesktopClient.
const RemoteDesktopClientTraits& traitsOf(RemoteDesktopClient client) {
  switch (client) {
    case RemoteDesktopClient::Horizon: return kHorizon;
    case RemoteDesktopClient::Parallels: return kParallels;
    case RemoteDesktopClient::WVD: return kWvd;
  }
  // Out-of-range values get the Horizon record instead of falling off the end of a function that
  // returns a reference.
  return kHorizon;
}

}  // namespace lv
