#pragma once
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/helper/HelperChannel.h"
#include "core/config/Utilities.h"
#include "platform/MachineFacts.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

namespace lv {

// The hardware-information component shared by validation and the device-information
// window. Graphics, memory and architecture are measured once, when the instance is made
// (system_profiler takes seconds), and served from memory afterwards.
//
// Hardware data keys: "gpu_is_external" (boolean), "ram" (MiB), "os-architecture" ("ARM64",
// "X64" or the number 1); from the override file also "os_version", "os_name", "device_type".
class Singleton {
 public:
  struct Dependencies {
    std::shared_ptr<const Paths> paths;
    std::shared_ptr<Utilities> utilities;
    std::shared_ptr<ProcessRunner> processRunner;
    std::shared_ptr<const MachineFacts> machineFacts;
    HelperChannel* helper = nullptr;  // may be null: no helper connected
    // Defaults from the environment for whatever is left empty.
    static Dependencies completed(Dependencies given);
  };

  // Measures at once.
  explicit Singleton(Dependencies dependencies);
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The program's composition root hands in its collaborators before the first
  // sharedInstance(); later calls are ignored. Without it, defaults from the environment.
  static void provideSharedDependencies(Dependencies dependencies);
  // The one instance, made on the first call; concurrent first callers wait for the same
  // measurement.
  static Singleton& sharedInstance();

  // The override file's contents when it is complete, else the measured data.
  nlohmann::json getHardwareData();
  // Measures afresh.
  nlohmann::json getHardwareInfo();
  // Property-list bytes to containers; nothing when they do not parse.
  static std::optional<nlohmann::json> objectFromData(const std::string& data);
  // The system's marketing name from the privileged helper (its fixed operation); trimmed,
  // "" without a helper or an answer.
  std::string osMarketingName();

 private:
  nlohmann::json osArchitecture();
  void gatherGraphics(nlohmann::json& info);

  Dependencies deps_;
  nlohmann::json hardwareInfo_;
};

// Whether system_profiler's reports (SPDisplaysDataType among them, as a property-list
// array) show a graphics processor that is not built in.
bool reportsExternalGpu(const nlohmann::json& reports);

// How the system reads a stored value as a number or a flag: numbers as they are, text by
// its leading digits ("16384", " 2x" -> 2, "abc" -> 0) or its first letter for flags
// ("YES", "true", "1"). Arrays, dictionaries and null are of the wrong type and throw
// std::invalid_argument naming `what`.
std::int64_t integerValueOf(const nlohmann::json& value, const char* what);
bool boolValueOf(const nlohmann::json& value, const char* what);

}  // namespace lv
