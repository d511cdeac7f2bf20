#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/ValidationService.h"
#include "core/Utilities.h"
#include "core/install/ComServiceInstaller.h"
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
};

// The launch and installation service: message retrieval and the installed-client queries
// here, the installation half (shared with the helper) in ComServiceInstaller; the
// remote-desktop launches build on it.
class ComService : public ComServiceInstaller, public WvdClientProbe {
 public:
  using UtilitiesFactory = std::function<std::unique_ptr<Utilities>()>;

  ComService(ComServiceDelegate* delegate, unsigned ddLogLevel, ComServiceInstaller::Collaborators collaborators,
             UtilitiesFactory makeUtilities);

  // Fetches the queued request named by the "client-action-request" object from the Hub.
  void executeRetrieveMessageRequest(const nlohmann::json& clientActionRequest);
  void alertMessageRetrieved(const std::string& message);
  void alertRetrieveMessageError();

  // Launches a resource through its remote-desktop client, installing or updating the
  // client first where the versioning response asks for it.
  void launchVmwareResource(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);
  void launchParallelsResource(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);
  void launchWVDClientMSRD(const nlohmann::json& launchRequest, const nlohmann::json& withVersioningResponse);

  bool isWVDClientMSRDInstalled() override;
  // The application bundle with this identifier under "/Applications", if any.
  std::optional<std::filesystem::path> applicationForBundleIdentifier(const std::string& bundleId) const;

 private:
  ComServiceDelegate* delegate_;
  UtilitiesFactory makeUtilities_;
};

}  // namespace lv
