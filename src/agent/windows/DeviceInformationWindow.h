#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/frontend/FrontEnd.h"
#include "platform/MachineFacts.h"
#include "platform/MainQueue.h"

namespace lv {

// The Device Information window: memory, graphics, operating system, ownership, the
// computer's name and the logon domain, each "Error getting info" when it cannot be read.
class DeviceInformationWindow {
 public:
  DeviceInformationWindow(const DeviceInformationWindow&) = delete;
  DeviceInformationWindow& operator=(const DeviceInformationWindow&) = delete;
  // Where the facts come from; each may be called off the main thread.
  struct Sources {
    // The shared hardware data ("ram", "gpu_is_external", and from the override file
    // "os_name", "os_version", "device_type").
    std::function<nlohmann::json()> hardwareData;
    // The system's marketing name, asked of the privileged helper.
    std::function<std::string()> osMarketingName;
    // Admin "flags"/"svoruo" as stored.
    std::function<std::optional<std::string>()> institutionOwned;
    // The running system's version ("14.2.1").
    std::function<std::optional<std::string>()> systemVersion;
    // The logon domain of the local address.
    std::function<std::string()> logonDomain;
    std::shared_ptr<const MachineFacts> machineFacts;
  };
  // Runs the gathering off the main thread: it talks to the helper and the resolver.
  using BackgroundRunner = std::function<void(Task)>;

  DeviceInformationWindow(FrontEnd& frontEnd, MainQueue& mainQueue, BackgroundRunner runInBackground,
                          Sources sources);
  ~DeviceInformationWindow();

  // Gathers the six lines in the background, then shows them on the main thread.
  void deviceInfoMenuClicked();
  // Any thread.
  DeviceInformationTexts gather();

  std::string ramValue();
  std::string gpuValue();
  std::string osNameValue();
  std::string deviceTypeValue();

 private:
  std::string ownerValue();
  std::string titleValue();
  std::string domainValue();
  nlohmann::json hardware();

  FrontEnd& frontEnd_;
  MainQueue& mainQueue_;
  BackgroundRunner runInBackground_;
  Sources sources_;
  std::shared_ptr<DeviceInformationWindow*> self_ = std::make_shared<DeviceInformationWindow*>(this);
};

// "(14.2.1)", or "(14.2)" when the patch number is 0; "" when the text has no number.
std::string osVersionText(const std::string& productVersion);

}  // namespace lv
