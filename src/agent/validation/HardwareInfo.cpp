/*
 * Measures hardware facts for the shared Singleton: the architecture from an admin option and the
 * kernel's machine name, physical memory in MiB, and whether system_profiler reports a graphics
 * processor that is not built in. The shared instance is built once by sharedInstance, from
 * collaborators handed in beforehand under a mutex; once building has begun, any later hand-in is
 * only logged. getHardwareData prefers a complete override property list and otherwise serves the
 * cached measurement. integerValueOf and boolValueOf read stored values loosely and throw only for
 * values of the wrong type.
 */
#include "agent/validation/HardwareInfo.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cctype>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/helper/RootOperations.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

using nlohmann::json;

// All three are guarded by gSharedMutex. gSharedCreated becomes true as soon as the first
// sharedInstance call begins, which is what makes later provideSharedDependencies calls be
// ignored.
std::mutex gSharedMutex;
std::optional<Singleton::Dependencies> gSharedDependencies;
bool gSharedCreated = false;

// "2026-12-14 17:12:53 +0000 -- 1797354773.123456", as the measurement's log lines show it.
std::pair<std::string, double> nowForLog() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  // Fractional seconds since the epoch, taken from the same instant as the text so the two halves
  // of the log line agree.
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  return {text, seconds};
}

std::string_view skipSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

std::string trimmed(std::string_view s) {
  s = skipSpace(s);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool has(const json& dict, const char* key) { return dict.is_object() && dict.contains(key); }

bool stringEquals(const json& dict, const char* key, std::string_view expected) {
  if (!dict.is_object()) return false;
  const auto it = dict.find(key);
  return it != dict.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::int64_t integerValueOf(const json& value, const char* what) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Unsigned values above the signed range clamp to LLONG_MAX rather than wrapping to a negative
    // number.
    return u > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(LLONG_MAX)) return LLONG_MAX;
    if (d <= static_cast<double>(LLONG_MIN)) return LLONG_MIN;
    // In-range floats are truncated toward zero: 2.9 gives 2, -2.9 gives -2.
    return static_cast<std::int64_t>(d);
  }
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " is not a number");
  // Leading spaces and one sign are allowed, then digits up to the first non-digit: " -12ab" gives
  // -12, while "" and "abc" give 0.
  std::string_view s = skipSpace(value.get_ref<const std::string&>());
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::int64_t result = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    const int digit = c - '0';
    // Checked before multiplying, so the accumulation never overflows; a too-long run of digits
    // clamps to LLONG_MAX, or LLONG_MIN when negative.
    if (result > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    result = result * 10 + digit;
  }
  return negative ? -result : result;
}

bool boolValueOf(const json& value, const char* what) {
  if (value.is_boolean()) return value.get<bool>();
  // Any non-zero number is true, including 0.5.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " is not a flag");
  std::string_view s = skipSpace(value.get_ref<const std::string&>());
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  const char c = s.front();
  // Only the first remaining character counts: "YES" and "true" are true, "no" and "false" are
  // false.
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

Singleton::Dependencies Singleton::Dependencies::completed(Dependencies given) {
  // Paths is filled first because the default utilities and machine facts are built from it;
  // helper is never defaulted and may stay null.
  if (!given.paths) given.paths = Paths::fromEnvironment();
  if (!given.utilities) given.utilities = std::make_shared<Utilities>(given.paths, given.helper);
  if (!given.processRunner) given.processRunner = std::make_shared<PosixProcessRunner>();
  if (!given.machineFacts) given.machineFacts = systemMachineFacts(given.paths->root());
  return given;
}

Singleton::Singleton(Dependencies dependencies) : deps_(Dependencies::completed(std::move(dependencies))) {
  hardwareInfo_ = getHardwareInfo();
}

void Singleton::provideSharedDependencies(Dependencies dependencies) {
  std::lock_guard lock(gSharedMutex);
  if (gSharedCreated) {
    LV_LOG_WARN("Hardware information already measured; new collaborators ignored.");
    return;
  }
  gSharedDependencies = std::move(dependencies);
}

Singleton& Singleton::sharedInstance() {
  // A function-local static is made once; concurrent first callers wait for it.
  static Singleton* instance = [] {
    Dependencies deps;
    {
      std::lock_guard lock(gSharedMutex);
      gSharedCreated = true;
      if (gSharedDependencies) deps = std::move(*gSharedDependencies);
    }
    return new Singleton(std::move(deps));  // lives as long as the program
  }();
  return *instance;
}

json Singleton::osArchitecture() {
  const auto option = deps_.utilities->readFromAdminConfigurationFile(config::kFlags, config::kUseNewOsArchOptions);
  // The number 1 stays the answer unless the admin option exists and reads as non-zero.
  json architecture = 1;
  if (option && integerValueOf(json(*option), config::kUseNewOsArchOptions) != 0) {
    const std::string machine = deps_.machineFacts->kernelMachine().value_or("");
    // A prefix test: "arm64" gives "ARM64"; any other name, and an unknown one read as "", gives
    // "X64".
    architecture = machine.rfind("arm", 0) == 0 ? "ARM64" : "X64";
  }
  // System-log lines: recorded whatever the level, the value as it reads ("X64", 1).
  LV_LOG_INFO("Pricess architecture: {}",
              architecture.is_string() ? architecture.get<std::string>() : architecture.dump());
  return architecture;
}

json Singleton::getHardwareData() {
  const auto overridePath = deps_.paths->resolve("/Library/Application Support/Lumivane/hardware.plist");
  if (const auto data = plist::readFile(overridePath); data && data->is_object()) {
    // The override counts only when it is a dictionary holding all five keys; a partial file falls
    // back to the measurement.
    bool complete = true;
    for (const char* key : {"ram", "gpu_is_external", "os_version", "os_name", "device_type"})
      complete = complete && data->contains(key);
    if (complete) {
      json result = *data;
      // The architecture is always the live value, whatever the override file holds.
      result["os-architecture"] = osArchitecture();
      return result;
    }
  }
  if (hardwareInfo_.is_null()) hardwareInfo_ = getHardwareInfo();
  return hardwareInfo_;
}

json Singleton::getHardwareInfo() {
  const auto [startDate, startSeconds] = nowForLog();
  LV_LOG_INFO("Hardware Function Started at: {} -- {:f}", startDate, startSeconds);

  json info = json::object();
  info["gpu_is_external"] = false;
  info["os-architecture"] = osArchitecture();
  const auto memory = deps_.machineFacts->physicalMemoryBytes();
  if (!memory) LV_LOG_ERROR("Failed to read the physical memory size.");
  // Bytes to MiB by integer division: 17179869184 bytes give 16384. An unknown size is recorded as
  // 0.
  info["ram"] = static_cast<std::int64_t>(memory.value_or(0) / 1048576);

  // A failure while reading graphics is logged and the rest of info is still returned, with
  // gpu_is_external left false.
  try {
    gatherGraphics(info);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Unknown Exception : {}", e.what());
  }

  const auto [endDate, endSeconds] = nowForLog();
  LV_LOG_INFO("Completed at: {} -- {:f}", endDate, endSeconds);
  LV_LOG_INFO("Hardware Info: {}", info.dump());
  return info;
}

void Singleton::gatherGraphics(json& info) {
  // The report is taken as this user, straight from the tool: no shell in between.
  const std::string tool = setting("LUMIVANE_SYSTEM_PROFILER_TOOL", "/usr/sbin/system_profiler");
  // Our stand-in reads the machine under the agent's root; the Mac's tool ignores this.
  lv::ProcessOptions options;
  options.extraEnvironment["LUMIVANE_ROOT"] = deps_.paths->root().string();
  const auto result = deps_.processRunner->run(
      tool, {"SPHardwareDataType", "SPStorageDataType", "SPDisplaysDataType", "-xml"}, options);

  json reports = json::array();
  // Anything other than a property-list array, including output from a tool that never started,
  // leaves reports empty, so no external GPU is found.
  if (auto parsed = objectFromData(result.output); parsed && parsed->is_array()) {
    reports = std::move(*parsed);
  } else {
    LV_LOG_INFO("Error while plist to object conversion: {}",
                result.started ? "the report is not a property-list array" : "the tool could not be started");
  }

  if (reportsExternalGpu(reports)) info["gpu_is_external"] = true;
}

bool reportsExternalGpu(const json& reports) {
  if (!reports.is_array()) return false;
  for (const auto& report : reports) {
    if (!report.is_object()) continue;
    const auto items = report.find("_items");
    if (items == report.end() || !items->is_array()) continue;
    for (const auto& item : *items) {
      // Items carrying physical_drive are storage entries and are skipped; an item counts as a
      // graphics processor when it has a display device id or is typed spdisplays_gpu.
      if (!item.is_object() || has(item, "physical_drive")) continue;
      if (!has(item, "spdisplays_device-id") && !stringEquals(item, "sppci_device_type", "spdisplays_gpu"))
        continue;
      // Text from the report may be any bytes; the log line must not end the search.
      LV_LOG_INFO("item: {}", item.dump(-1, ' ', false, json::error_handler_t::replace));
      // A processor is external unless its bus reads as built in or as a PCI device; an item
      // without sppci_bus counts as external.
      const bool isExternal = !stringEquals(item, "sppci_bus", "spdisplays_builtin") &&
                              !stringEquals(item, "sppci_bus", "sppci_pci_device");
      LV_LOG_INFO("GPU isExternal = {}", isExternal ? 1 : 0);
      if (isExternal) return true;
    }
  }
  return false;
}

std::optional<json> Singleton::objectFromData(const std::string& data) {
  return plist::parse(data);
}

std::string Singleton::osMarketingName() {
  std::string output;
  if (deps_.helper != nullptr) {
    std::int64_t retval = -1;
    // The helper's return value is not consulted; only the text reply, trimmed, is used, and no
    // reply gives "".
    output = trimmed(deps_.helper->sendSudoCommand(root_operations::osMarketingName(), retval).value_or(""));
  }
  LV_LOG_INFO("Command: {}, Output: {}", root_operations::kOsMarketingName, output);
  return output;
}

}  // namespace lv
