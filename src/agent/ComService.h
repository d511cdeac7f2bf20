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

  bool isWVDClientMSRDInstalled() override;
  // The application bundle with this identifier under "/Applications", if any.
  std::optional<std::filesystem::path> applicationForBundleIdentifier(const std::string& bundleId) const;

 private:
  ComServiceDelegate* delegate_;
  UtilitiesFactory makeUtilities_;
};

}  // namespace lv
