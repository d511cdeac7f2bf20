/*
 * Answers a "validate" client-action request: it checks the session id and then gathers device
 * details, installed applications, a fixed empty Citrix section, Jamf status through the
 * privileged helper, and whether the WVD client is present. The finished response, or a failure
 * response carrying the reason, goes to the delegate; any exception while gathering produces the
 * failure and no success. Collaborators left empty are filled from the environment at
 * construction. Log filtering uses a level shared by the whole file.
 */
#include "agent/validation/ValidationService.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "agent/validation/LocallyInstalledAppsManager.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "core/helper/RootOperations.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

using nlohmann::json;

// Shared by every ValidationService: each constructor overwrites it, so the most recently built
// instance's level applies to all of them.
std::atomic<int> gLogLevel{spdlog::level::info};

// Lines below the level given at creation are dropped.
#define VS_LOG(level, ...)                                          \
  do {                                                              \
    if ((level) >= gLogLevel.load()) LV_LOG_AT(level, __VA_ARGS__); \
  } while (false)
#define VS_INFO(...) VS_LOG(spdlog::level::info, __VA_ARGS__)
#define VS_WARN(...) VS_LOG(spdlog::level::warn, __VA_ARGS__)
#define VS_ERROR(...) VS_LOG(spdlog::level::err, __VA_ARGS__)

// Null both for a missing key and for a value that is not an object, so lookups can be chained
// without type checks.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string trimLineBreaks(std::string text) {
  const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && isBreak(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isBreak(text[start])) ++start;
  return text.substr(start);
}

models::TextOrNumber architectureOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A float or boolean architecture throws; in validateSessionForRequest this becomes a failure
  // response.
  throw std::invalid_argument("os-architecture is neither text nor a whole number");
}

}  // namespace

ValidationService::ValidationService(ValidationServiceDelegate* delegate,
                                     spdlog::level::level_enum andWithLogLevel,
                                     WvdClientProbe* andComService, Collaborators collaborators)
    : delegate_(delegate), comService_(andComService), c_(std::move(collaborators)) {
  gLogLevel = andWithLogLevel;
  // Paths must be set before machine facts, whose default is built from its root.
  if (!c_.paths) c_.paths = Paths::fromEnvironment();
  if (!c_.machineFacts) c_.machineFacts = systemMachineFacts(c_.paths->root());
  if (!c_.clock) c_.clock = systemClock();
}

Singleton& ValidationService::hardware() {
  return c_.hardware != nullptr ? *c_.hardware : Singleton::sharedInstance();
}

void ValidationService::validateSessionForRequest(const json& request) {
  VS_INFO("Starterd gathering validation data.");
  const json* session = nullptr;
  // The session id is found at client-action-request.request-data.session-id; any missing level
  // leaves it null.
  if (const json* action = member(request, "client-action-request"))
    if (const json* data = member(*action, "request-data")) session = member(*data, "session-id");
  // A missing or null id is answered with an error before any data is gathered.
  if (session == nullptr || session->is_null()) {
    VS_ERROR("Invalid validate request.");
    alertValidationError("Invalid validate request, session missing.", request);
    return;
  }

  models::JsonValidationResponse answer;
  try {
    answer.timestamp = generateTimestamp();
    answer.clientActionResponse.emplace();
    auto& response = *answer.clientActionResponse;
    response.action = "validate";
    response.result = "success";
    // A present but non-text id throws inside the try, so it too ends in a failure response naming
    // its type.
    if (!session->is_string())
      throw std::invalid_argument(std::string("session-id is of type ") + session->type_name() + ", not text");
    response.responseData.sessionId = session->get<std::string>();
    response.responseData.deviceInfo = gatherMachineInfo();
    auto& additional = response.responseData.additionalInfo;

    // Failing to list applications only leaves the list empty and does not fail the validation.
    try {
      additional.localApplications.registeredApps =
          LocallyInstalledAppsManager(c_.paths, c_.workspace).getLocallyInstalledApps();
    } catch (const std::exception& e) {
      VS_WARN("Failed to aquire data about locally installed applications. Reason: {} Trace: {}", e.what(),
              stackTrace());
    }

    VS_INFO("Citrix validation...");
    additional.citrixInfo.receiverVersion = "";
    additional.citrixInfo.receiverInstalled = false;
    additional.citrixInfo.availableResources.reset();

    probeJamf(additional.jamfInfo);

    Utilities utilities(c_.paths, c_.helper);
    // Only the exact text "1" disables the check; an absent value or any other text falls through
    // to the probe.
    if (utilities.readFromAdminConfigurationFile("behavior", "ignore-wvd") == "1") {
      VS_INFO("WVD is ignored per admin configuration.");
    } else if (comService_ != nullptr && comService_->isWVDClientMSRDInstalled()) {
      // wvdInfo stays absent unless the client is reported installed; then it is present with an
      // empty subscription list.
      additional.wvdInfo.emplace();
      additional.wvdInfo->subscriptions.emplace();
    }
    VS_INFO("Gathered validation data.");
  } catch (const std::exception& e) {
    VS_ERROR("Exception caught while gathering validation data. Reason: {}", e.what());
    alertValidationError(e.what(), request);
    return;
  }
  alertGatheredValidationData(answer, request);
}

void ValidationService::probeJamf(models::JsonJamfInfo& jamf) {
  // The defaults are set first so that returning early still leaves a complete "not installed"
  // record.
  jamf.deviceUdid = generateDeviceId();
  jamf.binaryInstalled = false;
  jamf.binaryVersion = "0";
  jamf.connTestOutput = "ConnTestOutput";
  jamf.connTestSuccess = false;

  std::error_code ec;
  if (!std::filesystem::exists(c_.paths->resolve("/usr/local/jamf/bin/jamf"), ec)) {
    VS_INFO("Jamf Self Serice not found");
    return;
  }
  VS_INFO("Jamf Self Service found");
  jamf.binaryInstalled = true;

  // Without a reply the output is empty and the result a failure.
  const auto ask = [&](const std::string& request, std::int64_t& retval) {
    retval = -1;
    std::optional<std::string> reply;
    if (c_.helper != nullptr) reply = c_.helper->sendSudoCommand(request, retval);
    if (!reply) retval = -1;
    return reply.value_or("");
  };

  std::int64_t versionResult = -1;
  const std::string version = trimLineBreaks(ask(root_operations::jamfVersion(), versionResult));
  VS_INFO("Jamf version {}. Return value: {}", version, versionResult);
  // Exactly one '=' is required: "version=1.2" gives "1.2"; no '=' or a second one keeps the
  // default "0".
  if (const auto eq = version.find('='); eq != std::string::npos && version.find('=', eq + 1) == std::string::npos)
    jamf.binaryVersion = version.substr(eq + 1);

  std::int64_t connectionResult = -1;
  const std::string connection = ask(root_operations::jamfCheckConnection(), connectionResult);
  VS_INFO("Jamf JSS {}. Return value {}", connection, connectionResult);
  // The connection test succeeds only when the helper replied with return value 0.
  jamf.connTestSuccess = connectionResult == 0;
  jamf.connTestOutput = connection;
}

models::JsonValidationDeviceInfo ValidationService::gatherMachineInfo() {
  VS_INFO("Started gathering machine info...");
  Utilities utilities(c_.paths, c_.helper);
  models::JsonValidationDeviceInfo info;

  VS_INFO("Fetching local IP address...");
  const std::string localAddress = getLocalIpAddress();
  info.deviceLocalIp = localAddress;
  VS_INFO("Local IP address fetched.");

  VS_INFO("Finding device type.");
  info.deviceType = getDeviceType();
  VS_INFO("Found device type.");

  VS_INFO("Reading properties from permanent storage...");
  info.institutionOwned = utilities.readFromAdminConfigurationFile("flags", "svoruo");
  info.onSiteOverride = utilities.readFromAdminConfigurationFile("flags", "svoros");
  VS_INFO("Read properties from permanent storage.");

  VS_INFO("Fetching logon info...");
  info.logonUsername = c_.machineFacts->processUserShortName();
  info.logonDomain = getLogonDomainFor(localAddress);
  info.deviceName = c_.machineFacts->computerName();
  VS_INFO("Logon info fetched.");

  VS_INFO("Fetching OS info...");
  info.osCategory = "osx";
  info.osType = "0";
  // The OS version stays unset when the system version file or its text ProductVersion is missing.
  if (auto version = systemProductVersion()) info.osVersion = std::move(*version);
  VS_INFO("OS info fetched.");

  VS_INFO("Generating machine id...");
  info.deviceId = generateDeviceId();
  VS_INFO("Machine id generated.");

  const json data = hardware().getHardwareData();
  models::Hardware hw;
  const json* gpu = member(data, "gpu_is_external");
  const json* ram = member(data, "ram");
  // A measured or overriding value that is not there reads as false or 0.
  hw.discreteGPU = gpu != nullptr && boolValueOf(*gpu, "gpu_is_external");
  // The MiB count is narrowed to 32 bits by a plain cast.
  hw.memory = ram != nullptr ? static_cast<std::int32_t>(integerValueOf(*ram, "ram")) : 0;
  info.hardware = hw;
  if (const json* arch = member(data, "os-architecture")) info.osArchitecture = architectureOf(*arch);

  VS_INFO("Finished gathering machine info.");
  return info;
}

std::string ValidationService::getLocalIpAddress() {
  VS_INFO("Started gathering local IP address...");
  const auto addresses = c_.machineFacts->interfaceAddresses();
  if (!addresses) {
    VS_INFO("Failed to find local IP address.");
    return "";
  }
  // A Mac's network interfaces are "en" ones; elsewhere the interface of the default route
  // counts as well.
  const auto routed = c_.machineFacts->defaultRouteInterface();
  std::string last;
  // The last matching IPv4 address wins; no match, like no address list at all, gives "".
  for (const auto& entry : *addresses)
    if (entry.family == InterfaceAddress::Family::IPv4 &&
        (entry.interfaceName.rfind("en", 0) == 0 || entry.interfaceName == routed))
      last = entry.address;
  return last;
}

std::string ValidationService::getDeviceType() {
  const auto model = c_.machineFacts->hardwareModel();
  // A case-sensitive search for "Book" in the model name; anything else, or an unknown model,
  // gives "".
  return model && model->find("Book") != std::string::npos ? "laptop" : "";
}

std::optional<std::string> ValidationService::systemProductVersion() const {
  const auto version = plist::readFile(c_.paths->resolve("/System/Library/CoreServices/SystemVersion.plist"));
  if (!version) return std::nullopt;
  const json* product = member(*version, "ProductVersion");
  if (product == nullptr || !product->is_string()) return std::nullopt;
  return product->get<std::string>();
}

std::string ValidationService::getLogonDomainFor(const std::string& localAddress) {
  VS_INFO("Accuiring domain name information...");
  auto domain = getDomainFor(localAddress);
  // The workgroup is used when the lookup fails or finds no name, and also when the name it finds
  // is just the address itself.
  if (!domain || *domain == localAddress) domain = getWorkgroup();
  VS_INFO("Aquired domain name information.");
  return *domain;
}

std::optional<std::string> ValidationService::getDomainFor(const std::string& address) {
  const auto lookup = c_.machineFacts->hostNameFor(address);
  if (!lookup.resolved) {
    VS_INFO("Failed to accure logon domain information.");
    return std::nullopt;
  }
  VS_INFO("Logon domain searching: {}", lookup.hostName.value_or("(null)"));
  return lookup.hostName;
}

std::string ValidationService::getWorkgroup() {
  if (auto announced = getWorkgroupFor("State:/Network/Global/SMB")) return *announced;
  if (auto configured = getWorkgroupFor("com.apple.smb")) return *configured;
  return "";
}

// Only the two store keys used by getWorkgroup are recognised; any other key gives no workgroup.
std::optional<std::string> ValidationService::getWorkgroupFor(const std::string& storeKey) {
  std::optional<std::string> workgroup;
  if (storeKey == "State:/Network/Global/SMB")
    workgroup = c_.machineFacts->workgroup(MachineFacts::WorkgroupSource::NetworkState);
  else if (storeKey == "com.apple.smb")
    workgroup = c_.machineFacts->workgroup(MachineFacts::WorkgroupSource::Configuration);
  // A system-log line: recorded whatever the service's level.
  LV_LOG_INFO("Workgroup: {}", workgroup.value_or("(null)"));
  return workgroup;
}

std::optional<std::string> ValidationService::generateDeviceId() {
  VS_INFO("Started generating machine ID...");
  auto id = c_.machineFacts->platformUuid();
  VS_INFO("Generated machine ID.");
  return id;
}

std::int64_t ValidationService::generateTimestamp() {
  // Whole seconds since the epoch from the injected clock, truncated toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(c_.clock->now().time_since_epoch()).count();
}

void ValidationService::alertGatheredValidationData(const models::JsonValidationResponse& data,
                                                    const json& forRequest) {
  if (delegate_ != nullptr) delegate_->onGatheredValidationData(data, forRequest);
}

void ValidationService::alertValidationError(const std::string& error, const json& forRequest) {
  // Without a delegate nothing is built or sent.
  if (delegate_ == nullptr) return;
  models::JsonValidationResponse answer;
  answer.timestamp = generateTimestamp();
  answer.clientActionResponse.emplace();
  answer.clientActionResponse->action = "validate";
  answer.clientActionResponse->result = "failure";
  answer.clientActionResponse->responseData.message = error;
  delegate_->onValidationError(answer, forRequest);
}

}  // namespace lv
