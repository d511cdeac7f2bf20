#pragma once
#include <array>
#include <string_view>

namespace lv {

class ComServiceDelegate;

// The three remote-desktop clients the portal's resources open in.
enum class RemoteDesktopClient { Horizon, Parallels, WVD };

inline constexpr std::string_view kVmWareBundleID = "com.vmware.horizon";
inline constexpr std::string_view kOmnissaBundleID = "com.omnissa.horizon.client.mac";
inline constexpr std::string_view kParallelsBundleID = "com.2X.Client.Mac";
inline constexpr std::string_view kWvdBundleID = "com.microsoft.rdc.macos";
inline constexpr std::string_view kUpgradeNotNecessary =
    "Current version is greater than the minimum supported version. Upgrade is not necessary.";

// What tells one client from another: its versioning-response key, the bundle identifier
// an installation is requested under, its log texts and its delegate callbacks. Texts
// that carry a value end where the value goes; a client without a text logs nothing there.
struct RemoteDesktopClientTraits {
  using Callback = void (ComServiceDelegate::*)();

  RemoteDesktopClient client;
  std::string_view versioningKey;
  std::string_view installBundleId;

  // Installation-required check and installation.
  std::string_view emptyVersioningResponse;
  std::string_view installationLocation;
  std::string_view missingMinimumVersion;
  std::string_view exceptionCaught;
  std::string_view checkUpToDate;
  std::string_view checkUpdateNecessary;
  std::string_view startingInstallation;
  std::string_view installedCheckForUpdate;
  std::string_view minimumVersion;
  std::string_view updateNecessary;
  std::string_view successfullyInstalled;
  std::string_view successfullyUpdated;

  // The status-file poller and the launches.
  std::string_view installationFailed;
  std::string_view launchRequestType;
  std::string_view launchingResource;
  std::string_view notInstalledInstalling;
  std::string_view installedCheckingForUpdates;
  std::string_view installedWhileLaunching;
  std::string_view launchException;

  // The pre-deploy chain.
  std::string_view installationType;
  std::string_view startingPreDeploy;
  bool startsBeforeRequiredCheck;  // else when the installation starts
  std::string_view preDeployFailed;
  std::string_view preDeployInstalled;
  std::string_view runningUpdateDeferred;
  std::string_view installingActivity;  // the status menu's activity line

  Callback installingOrUpdating;
  Callback installationSuccess;
  Callback installationError;  // none for WVD
  Callback launchSuccess;
  Callback launchError;
};

const RemoteDesktopClientTraits& traitsOf(RemoteDesktopClient client);

// In the order the pre-deploy chain checks them.
inline constexpr std::array<RemoteDesktopClient, 3> kRemoteDesktopClients = {
    RemoteDesktopClient::Horizon, RemoteDesktopClient::Parallels, RemoteDesktopClient::WVD};

}  // namespace lv
