#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/common.h>

#include "agent/validation/HardwareInfo.h"
#include "core/helper/HelperChannel.h"
#include "core/models/ValidationModels.h"
#include "platform/Clock.h"
#include "platform/MachineFacts.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

namespace lv {

// Receives the validation service's results; an operation left as is means "not offered".
class ValidationServiceDelegate {
 public:
  virtual ~ValidationServiceDelegate() = default;
  virtual void onGatheredValidationData(const models::JsonValidationResponse& data,
                                        const nlohmann::json& forRequest) {}
  virtual void onValidationError(const models::JsonValidationResponse& data,
                                 const nlohmann::json& forRequest) {}
};

// The part of the launch service validation asks about.
class WvdClientProbe {
 public:
  virtual ~WvdClientProbe() = default;
  virtual bool isWVDClientMSRDInstalled() = 0;
};

// Gathers the device facts for one validation request and assembles the answer for the Hub.
// Keeps no state between requests; runs on the caller's thread.
class ValidationService {
 public:
  struct Collaborators {
    std::shared_ptr<const Paths> paths;
    HelperChannel* helper = nullptr;  // may be null: no helper connected
    std::shared_ptr<const MachineFacts> machineFacts;
    std::shared_ptr<Workspace> workspace;
    Singleton* hardware = nullptr;  // null: the shared instance
    std::shared_ptr<Clock> clock;   // null: the system clock
  };

  // The log level is shared by every ValidationService.
  ValidationService(ValidationServiceDelegate* delegate, spdlog::level::level_enum andWithLogLevel,
                    WvdClientProbe* andComService, Collaborators collaborators);

  // Hands the answer, or an error answer, to the delegate.
  void validateSessionForRequest(const nlohmann::json& request);
  // Throws on a value of the wrong type in the hardware data (reported as an error answer).
  models::JsonValidationDeviceInfo gatherMachineInfo();

  std::string getLocalIpAddress();
  std::string getDeviceType();
  std::string getLogonDomainFor(const std::string& localAddress);
  // "ProductVersion" of the system's version file; nothing when it cannot be read.
  std::optional<std::string> systemProductVersion() const;
  std::optional<std::string> getDomainFor(const std::string& address);
  std::string getWorkgroup();
  std::optional<std::string> getWorkgroupFor(const std::string& storeKey);
  std::optional<std::string> generateDeviceId();
  std::int64_t generateTimestamp();

  void alertGatheredValidationData(const models::JsonValidationResponse& data, const nlohmann::json& forRequest);
  void alertValidationError(const std::string& error, const nlohmann::json& forRequest);

 private:
  void probeJamf(models::JsonJamfInfo& jamf);
  Singleton& hardware();

  ValidationServiceDelegate* delegate_;
  WvdClientProbe* comService_;
  Collaborators c_;
};

}  // namespace lv
