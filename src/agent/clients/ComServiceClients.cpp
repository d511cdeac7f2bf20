// The remote-desktop half of the launch service: the clients' installed checks and
// versions, their installation through the helper, the status-file poller's outcome and
// the launches.
#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <utility>

#include "agent/clients/ComService.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/models/VersionCompare.h"
#include "core/models/VersioningDocument.h"
#include "core/install/StatusFile.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Created in the user's temporary folder; the helper and the poller exchange status through it,
// and installationEnded removes it.
constexpr char kStatusFileName[] = "lv-status.plist";
constexpr std::string_view kVmwareViewScheme = "vmware-view://";
// vmware-view URLs are rewritten to this scheme when the Omnissa build is installed.
constexpr std::string_view kHorizonClientScheme = "horizon-client://";
// Horizon and Parallels refuse launch requests of any other application-type.
constexpr std::string_view kProtocolType = "protocol";

// Null, arrays and {} all count as unusable, so both the required check and installClient stop
// before reading entries.
bool usable(const nlohmann::json& versioningResponse) {
  return versioningResponse.is_object() && !versioningResponse.empty();
}

// A missing product yields an empty object, so later lookups give nullopt; the static keeps the
// returned reference valid.
const nlohmann::json& entryOf(const nlohmann::json& versioningResponse, const RemoteDesktopClientTraits& traits) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json* entry = versioning::productEntry(versioningResponse, std::string(traits.versioningKey));
  return entry ? *entry : kNone;
}

std::optional<std::string> installerUrl(const nlohmann::json& entry) { return versioning::installerUrl(entry); }

// An empty minimum counts as none.
std::optional<std::string> minimumVersion(const nlohmann::json& entry) {
  auto minimum = versioning::minimumVersion(entry);
  // An empty string in the entry counts as no minimum, so callers log the missing-minimum line and
  // do not install.
  if (minimum && minimum->empty()) return std::nullopt;
  return minimum;
}

std::string applicationType(const nlohmann::json& launchRequest) {
  // A missing type yields "(null)", which never matches kProtocolType.
  return json::stringMember(launchRequest, "application-type").value_or("(null)");
}

// A URL the opener takes as a URL, never as one of its options: scheme ":" rest.
bool hasUrlScheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  // Scheme characters may only be letters, digits, plus, minus or dot.
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

void removeStatusFile(const fs::path& statusFile) {
  // Errors, including a file that is already gone, are swallowed through the error_code.
  std::error_code ec;
  fs::remove(statusFile, ec);
}

std::string orNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

}  // namespace

void ComService::alert(RemoteDesktopClientTraits::Callback callback) {
  // Calls the delegate through a member pointer; a null delegate or a null callback does nothing.
  if (delegate_ && callback) (delegate_->*callback)();
}

// ---- installed clients

bool ComService::isVmwareInstalled() {
  LV_LOG_INFO("Checking if the VMware client is installed on the system.");
  // Searches for the VMware bundle only; the Omnissa build has its own identifier.
  return findApplication(std::string(kVmWareBundleID)).has_value();
}

bool ComService::isOmnissaInstalled() {
  LV_LOG_INFO("Checking if the Omnissa client is installed on the system.");
  return findApplication(std::string(kOmnissaBundleID)).has_value();
}

bool ComService::isParallelsInstalled() { return findApplication(std::string(kParallelsBundleID)).has_value(); }

bool ComService::isWVDClientMSRDInstalled() {
  LV_LOG_INFO("Checking if the Microsoft Remote Desktop client is installed on the system.");
  return findApplication(std::string(kWvdBundleID)).has_value();
}

std::optional<std::string> ComService::bundleVersion(std::string_view bundleId) const {
  const auto bundle = findApplication(std::string(bundleId));
  if (!bundle) return std::nullopt;
  // Reads CFBundleShortVersionString from the bundle's Info.plist; an unreadable plist or a
  // missing key gives nullopt.
  const auto info = plist::readFile(*bundle / "Contents" / "Info.plist");
  return info ? json::stringMember(*info, "CFBundleShortVersionString") : std::nullopt;
}

std::optional<std::string> ComService::currentVMWareVersion() { return bundleVersion(kVmWareBundleID); }

std::optional<std::string> ComService::currentOmnissaVersion() { return bundleVersion(kOmnissaBundleID); }

bool ComService::isClientInstalled(RemoteDesktopClient client) {
  switch (client) {
    // Either the VMware or the Omnissa build counts as Horizon installed.
    case RemoteDesktopClient::Horizon: return isVmwareInstalled() || isOmnissaInstalled();
    case RemoteDesktopClient::Parallels: return isParallelsInstalled();
    case RemoteDesktopClient::WVD: return isWVDClientMSRDInstalled();
  }
  return false;
}

bool ComService::isClientRunning(RemoteDesktopClient client) {
  switch (client) {
    case RemoteDesktopClient::Horizon:
      // Either build running counts as Horizon running.
      return isApplicationRunningByBundleIdentifier(std::string(kVmWareBundleID)) ||
             isApplicationRunningByBundleIdentifier(std::string(kOmnissaBundleID));
    case RemoteDesktopClient::Parallels:
      return isApplicationRunningByBundleIdentifier(std::string(kParallelsBundleID));
    case RemoteDesktopClient::WVD: return isApplicationRunningByBundleIdentifier(std::string(kWvdBundleID));
  }
  return false;
}

// Horizon's version is the Omnissa build's when that build is there.
std::optional<std::string> ComService::installedVersion(RemoteDesktopClient client) {
  switch (client) {
    case RemoteDesktopClient::Horizon: {
      const auto vmware = currentVMWareVersion();
      LV_LOG_INFO("Current VMware version is: {}", orNull(vmware));
      const auto omnissa = currentOmnissaVersion();
      LV_LOG_INFO("Current Omnissa version is: {}", orNull(omnissa));
      // With both builds present the Omnissa version is used; with neither, the result is nullopt.
      return omnissa ? omnissa : vmware;
    }
    case RemoteDesktopClient::Parallels: return bundleVersion(kParallelsBundleID);
    case RemoteDesktopClient::WVD: {
      const auto version = bundleVersion(kWvdBundleID);
      LV_LOG_INFO("Current WVDClientMSRD version is: {}", orNull(version));
      return version;
    }
  }
  return std::nullopt;
}

// ---- installation required, installation

bool ComService::checkIfInstallationRequired(RemoteDesktopClient client, const nlohmann::json& versioningResponse) {
  const auto& traits = traitsOf(client);
  try {
    // An unusable response reports no installation as required.
    if (!usable(versioningResponse)) {
      LV_LOG_ERROR("{}", traits.emptyVersioningResponse);
      return false;
    }
    const auto& entry = entryOf(versioningResponse, traits);
    LV_LOG_INFO("{}{}", traits.installationLocation, orNull(installerUrl(entry)));
    // A missing client is always required, without needing a minimum version.
    if (!isClientInstalled(client)) return true;
    const auto installed = installedVersion(client);
    const auto minimum = minimumVersion(entry);
    // Installed but without a minimum: not required, and logged as an error.
    if (!minimum) {
      LV_LOG_ERROR("{}", traits.missingMinimumVersion);
      return false;
    }
    // When isVersion accepts the installed version against the minimum, no update is needed.
    if (isVersion(installed, minimum)) {
      // Traits with an empty line skip the log.
      if (!traits.checkUpToDate.empty()) LV_LOG_INFO("{}", traits.checkUpToDate);
      return false;
    }
    if (!traits.checkUpdateNecessary.empty()) LV_LOG_INFO("{}", traits.checkUpdateNecessary);
    return true;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("{}{}", traits.exceptionCaught, e.what());
    return false;
  }
}

bool ComService::checkIfVmwareInstallationRequired(const nlohmann::json& versioningResponse) {
  return checkIfInstallationRequired(RemoteDesktopClient::Horizon, versioningResponse);
}

bool ComService::checkIfParallelsInstallationRequired(const nlohmann::json& versioningResponse) {
  return checkIfInstallationRequired(RemoteDesktopClient::Parallels, versioningResponse);
}

bool ComService::checkIfWVDClientInstallationRequired(const nlohmann::json& versioningResponse) {
  return checkIfInstallationRequired(RemoteDesktopClient::WVD, versioningResponse);
}

// Every way out hands the completion its outcome exactly once: here when the client is
// current or cannot be installed, through the poller when an installation runs.
ComService::InstallOutcome ComService::installClient(RemoteDesktopClient client,
                                                     const nlohmann::json& versioningResponse,
                                                     const LaunchRequest& launchRequest, Completion completion) {
  const auto& traits = traitsOf(client);
  // finish hands the completion its result once: Current maps to true, and Failed or Pending to
  // false.
  auto finish = [&completion](InstallOutcome outcome) {
    // std::exchange empties completion before the call, so a second finish cannot call it again.
    if (completion) std::exchange(completion, nullptr)(outcome == InstallOutcome::Current);
    return outcome;
  };
  try {
    LV_LOG_INFO("{}", traits.startingInstallation);
    if (!usable(versioningResponse)) {
      LV_LOG_ERROR("{}", traits.emptyVersioningResponse);
      return finish(InstallOutcome::Failed);
    }
    const auto& entry = entryOf(versioningResponse, traits);
    // A missing URL is passed on as an empty string.
    const std::string url = installerUrl(entry).value_or("");
    LV_LOG_INFO("{}{}", traits.installationLocation, url.empty() ? "(null)" : url);
    // A missing client goes straight to installation without a minimum check; the completion is
    // moved out, so finish in the catch cannot call it a second time.
    if (!isClientInstalled(client))
      return requestInstallation(client, url, launchRequest, std::exchange(completion, nullptr),
                                 traits.successfullyInstalled);

    LV_LOG_INFO("{}", traits.installedCheckForUpdate);
    const auto installed = installedVersion(client);
    const auto minimum = minimumVersion(entry);
    // Installed without a minimum: the completion gets false.
    if (!minimum) {
      LV_LOG_ERROR("{}", traits.missingMinimumVersion);
      return finish(InstallOutcome::Failed);
    }
    LV_LOG_INFO("{}{}", traits.minimumVersion, *minimum);
    // Already current: the completion gets true, and no helper request is made.
    if (isVersion(installed, minimum)) {
      LV_LOG_INFO("{}", kUpgradeNotNecessary);
      return finish(InstallOutcome::Current);
    }
    LV_LOG_INFO("{}", traits.updateNecessary);
    return requestInstallation(client, url, launchRequest, std::exchange(completion, nullptr),
                               traits.successfullyUpdated);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("{}{}", traits.exceptionCaught, e.what());
    return finish(InstallOutcome::Failed);
  }
}

// Alerts that an installation is starting, then hands the completion to the helper request; the
// poller reports through it in every case where the helper answered.
ComService::InstallOutcome ComService::requestInstallation(RemoteDesktopClient client, const std::string& url,
                                                           const LaunchRequest& launchRequest,
                                                           Completion completion, std::string_view successLine) {
  const auto& traits = traitsOf(client);
  alert(traits.installingOrUpdating);
  // A false return from the helper request covers failures too, but those are reported through
  // failInstallation, so Pending is returned.
  if (!sendInstallRequestToPrivilegedTool(url, std::string(traits.installBundleId), launchRequest,
                                          std::move(completion)))
    return InstallOutcome::Pending;
  // Reached only when the helper replied "true"; the poller still runs and calls the completion
  // later.
  LV_LOG_INFO("{}", successLine);
  return InstallOutcome::Current;
}

bool ComService::install(RemoteDesktopClient client, const nlohmann::json& versioningResponse,
                         const LaunchRequest& launchRequest, Completion completion) {
  // True only for Current; Pending and Failed both give false, and the real outcome reaches the
  // caller through the completion.
  return installClient(client, versioningResponse, launchRequest, std::move(completion)) == InstallOutcome::Current;
}

bool ComService::installVmware(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                               Completion completion) {
  return install(RemoteDesktopClient::Horizon, versioningResponse, launchRequest, std::move(completion));
}

bool ComService::installParallels(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                                  Completion completion) {
  return install(RemoteDesktopClient::Parallels, versioningResponse, launchRequest, std::move(completion));
}

bool ComService::installWVDClientMSRD(const nlohmann::json& versioningResponse, const LaunchRequest& launchRequest,
                                      Completion completion) {
  return install(RemoteDesktopClient::WVD, versioningResponse, launchRequest, std::move(completion));
}

// ---- the helper and the status file

bool ComService::sendInstallRequestToPrivilegedTool(const std::string& url, const std::string& bundleId,
                                                    const LaunchRequest& launchRequest, Completion completion) {
  LV_LOG_INFO("Sending request to priviliged tool to install: {}", bundleId);
  // Maps the bundle identifier back to its client through the traits; unknown identifiers are
  // refused.
  const auto client = std::find_if(kRemoteDesktopClients.begin(), kRemoteDesktopClients.end(),
                                   [&bundleId](auto c) { return traitsOf(c).installBundleId == bundleId; });
  if (client == kRemoteDesktopClients.end()) {
    LV_LOG_ERROR("No installation is followed for the bundle identifier {}.", bundleId);
    // Here the completion is called directly and at once, unlike the later failures, which go
    // through the main queue.
    if (completion) completion(false);
    return false;
  }

  std::string refusal;
  // refusal receives the reason when no temporary folder is available, and it is added to the
  // error log below.
  const auto folder = paths_->userTemporary(&refusal);
  // Without a folder the path stays empty, which installationEnded takes as nothing to remove.
  const fs::path statusFile = folder ? *folder / kStatusFileName : fs::path();
  const auto file = folder ? StatusFile::open(*paths_, statusFile.string()) : std::nullopt;
  // Seeds the file with status initiated and the deployment identifier before the helper is asked.
  if (!file || !file->write({{"status", "initiated"}, {"deployment", bundleId}})) {
    LV_LOG_ERROR("Failed to write the installation status file. {}", refusal);
    failInstallation(*client, launchRequest, statusFile, std::move(completion));
    return false;
  }

  // The helper gets the download URL, the bundle id and the status file path as JSON indented by
  // 2.
  const nlohmann::json command = {
      {"command", "tpc_download"}, {"fileUrl", url}, {"bundleId", bundleId}, {"statusFile", statusFile.string()}};
  const auto sent = helper_ ? helper_->deliver(command.dump(2)) : HelperChannel::Delivery{};
  if (sent.kind != HelperChannel::Delivery::Kind::Answered) {
    // The helper never had the request, so nothing will ever change the file.
    LV_LOG_ERROR("Failed to send the installation request to the privileged helper.");
    // Unreachable is kept apart so that installationEnded also sends onHelperUnreachable.
    failInstallation(*client, launchRequest, statusFile, std::move(completion),
                     sent.kind == HelperChannel::Delivery::Kind::Unreachable
                         ? InstallationStatusPoller::Outcome::Unreachable
                         : InstallationStatusPoller::Outcome::Failed);
    return false;
  }
  // The poller starts whenever the helper answered, even with a reply other than "true", so the
  // completion is still reported through it.
  launchWhenInstalled(*client, launchRequest, statusFile, std::move(completion));
  return sent.reply == "true";
}

void ComService::failInstallation(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                                  const fs::path& statusFile, Completion completion,
                                  InstallationStatusPoller::Outcome outcome) {
  // Posted rather than called, so the delegate and the completion see the failure on the main
  // queue after the caller returns; if the service is gone, the outcome is dropped.
  mainQueue_.post([weak = std::weak_ptr(self_), client, launchRequest, statusFile, completion, outcome] {
    if (auto self = weak.lock()) (*self)->installationEnded(client, launchRequest, statusFile, completion, outcome);
  });
}

void ComService::launchWhenInstalled(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                                     const fs::path& statusFile, Completion completion) {
  // The poller watches the status file on mainQueue_ and calls back with Completed, Failed or
  // Unreachable; its job checks go through jobChecks_, which may be empty.
  InstallationStatusPoller::start(
      mainQueue_, paths_, statusFile, self_,
      [this, client, launchRequest, statusFile, completion](InstallationStatusPoller::Outcome outcome) {
        installationEnded(client, launchRequest, statusFile, completion, outcome);
      },
      {.helper = helper_,
       .clock = clock(),
       .inBackground = jobChecks_,
       .deployment = std::string(traitsOf(client).installBundleId)});
}

void ComService::launchVMWareWhenInstalled(const LaunchRequest& launchRequest, const fs::path& statusFile,
                                           Completion completion) {
  launchWhenInstalled(RemoteDesktopClient::Horizon, launchRequest, statusFile, std::move(completion));
}

void ComService::launchParallelsWhenInstalled(const LaunchRequest& launchRequest, const fs::path& statusFile,
                                              Completion completion) {
  launchWhenInstalled(RemoteDesktopClient::Parallels, launchRequest, statusFile, std::move(completion));
}

void ComService::launchWVDWhenInstalled(const LaunchRequest& launchRequest, const fs::path& statusFile,
                                        Completion completion) {
  launchWhenInstalled(RemoteDesktopClient::WVD, launchRequest, statusFile, std::move(completion));
}

// Main queue. A file that could not be read ends like a failed installation.
void ComService::installationEnded(RemoteDesktopClient client, const LaunchRequest& launchRequest,
                                   const fs::path& statusFile, const Completion& completion,
                                   InstallationStatusPoller::Outcome outcome) {
  const auto& traits = traitsOf(client);
  // Removed on every outcome; an empty path from a missing temporary folder is skipped.
  if (!statusFile.empty()) removeStatusFile(statusFile);
  // On success a launch request wins over the completion, so a launch flow never calls it; an
  // installation flow calls the completion or, without one, alerts success.
  if (outcome == InstallationStatusPoller::Outcome::Completed) {
    if (launchRequest) {
      // The request is copied into the task, because the reference does not outlive this call.
      offMain([client, request = *launchRequest](ComService& self) { self.launchInstalledClient(client, request); });
    } else if (completion) {
      completion(true);
    } else {
      alert(traits.installationSuccess);
    }
    return;
  }
  LV_LOG_ERROR("{}", traits.installationFailed);
  // On failure a launch flow alerts its launch error, and an installation flow its installation
  // error.
  alert(launchRequest ? traits.launchError : traits.installationError);
  if (outcome == InstallationStatusPoller::Outcome::Unreachable) alert(&ComServiceDelegate::onHelperUnreachable);
  // Only flows without a launch request get completion(false), as in the success branch.
  if (!launchRequest && completion) completion(false);
}

// ---- launches

void ComService::launchInstalledClient(RemoteDesktopClient client, const nlohmann::json& launchRequest) {
  const auto& traits = traitsOf(client);
  switch (client) {
    // Horizon goes through the retrying launch, which watches for the client process.
    case RemoteDesktopClient::Horizon: return retryVmwareLaunchUntillSuccess(launchRequest);
    case RemoteDesktopClient::Parallels: {
      const std::string type = applicationType(launchRequest);
      LV_LOG_INFO("{}{}", traits.launchRequestType, type);
      // Parallels accepts only protocol requests.
      if (type != kProtocolType) {
        LV_LOG_ERROR("Unknown Parallels launch request.");
        return alert(traits.launchError);
      }
      return alert(executeProtocolLaunchRequest(launchRequest) ? traits.launchSuccess : traits.launchError);
    }
    case RemoteDesktopClient::WVD:
      LV_LOG_INFO("{}{}", traits.launchRequestType, applicationType(launchRequest));
      // WVD does not use the request's message: the app is simply started, and the type is only
      // logged.
      return alert(startWVDClient() ? traits.launchSuccess : traits.launchError);
  }
}

void ComService::retryVmwareLaunchUntillSuccess(const nlohmann::json& launchRequest) {
  // Starts at attempt 1; with 15 attempts 2000 ms apart, a failure is alerted about 30 s after the
  // first open.
  retryVmwareLaunch(launchRequest, 1);
}

// Opens the URL again every 2 s until a Horizon client runs, a bounded number of times.
void ComService::retryVmwareLaunch(const nlohmann::json& launchRequest, int attempt) {
  const auto& traits = traitsOf(RemoteDesktopClient::Horizon);
  const std::string type = applicationType(launchRequest);
  LV_LOG_INFO("{}{}", traits.launchRequestType, type);
  // The type is checked again on every attempt.
  if (type != kProtocolType) {
    LV_LOG_ERROR("Horizon launch failed.");
    return alert(traits.launchError);
  }
  // The URL is opened again on every attempt, not only the first.
  if (!executeProtocolLaunchRequest(launchRequest)) return alert(traits.launchError);
  mainQueue_.postDelayed(kHorizonLaunchCheckMs, [weak = std::weak_ptr(self_), launchRequest, attempt] {
    auto self = weak.lock();
    if (!self) return;
    ComService& service = **self;
    const auto& horizon = traitsOf(RemoteDesktopClient::Horizon);
    // The first check that finds a Horizon build running ends the loop with success.
    if (service.isClientRunning(RemoteDesktopClient::Horizon)) return service.alert(horizon.launchSuccess);
    if (attempt >= kHorizonLaunchAttempts) {
      LV_LOG_ERROR("Horizon did not start after {} launch attempts.", attempt);
      return service.alert(horizon.launchError);
    }
    // Reopening checks for the Omnissa build in the Applications folder, so it goes through the
    // background runner.
    service.offMain([launchRequest, attempt](ComService& again) { again.retryVmwareLaunch(launchRequest, attempt + 1); });
  });
}

void ComService::offMain(std::function<void(ComService&)> work) {
  // Without a runner the work runs at once on the caller's thread, without the weak-pointer guard.
  if (!background_) return work(*this);
  background_([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

bool ComService::executeProtocolLaunchRequest(const nlohmann::json& launchRequest) {
  LV_LOG_INFO("Executing protocol launch request.");
  const nlohmann::json* data = json::objectMember(launchRequest, "request-data");
  const auto message = data ? json::stringMember(*data, "message") : std::nullopt;
  // Logged only after hidePassword and then hideUsername have masked it.
  LV_LOG_INFO("Protocol launch message is: {}", Utilities::hideUsername(Utilities::hidePassword(orNull(message))));
  if (!message || message->empty()) {
    LV_LOG_ERROR("Failed to execute protocol launch request. Message is missing.");
    return false;
  }
  // For example, "-x" or "/path" is refused here and never reaches the opener.
  if (!hasUrlScheme(*message)) {
    LV_LOG_ERROR("Failed to execute protocol launch request. Message is not a URL.");
    return false;
  }
  LV_LOG_INFO("Starting external client with the launch message.");
  std::string url = *message;
  if (url.starts_with(kVmwareViewScheme) && isOmnissaInstalled())
    url.replace(0, kVmwareViewScheme.size(), kHorizonClientScheme);
  return startProtocolWithMessage(url);
}

bool ComService::startProtocolWithMessage(const std::string& url) {
  // A null workspace counts as a failure.
  if (workspace_ && workspace_->openURL(url)) return true;
  LV_LOG_ERROR("Failed to start the opener for the launch URL.");
  return false;
}

bool ComService::startWVDClient() {
  const auto bundle = findApplication(std::string(kWvdBundleID));
  // Needs the bundle, a workspace and a successful launch; the bundle path is passed through
  // paths_->systemPath first.
  if (bundle && workspace_ && workspace_->launchApplication(paths_->systemPath(*bundle))) return true;
  LV_LOG_ERROR("Failed to start the Microsoft Remote Desktop client.");
  return false;
}

void ComService::launchResource(RemoteDesktopClient client, const nlohmann::json& launchRequest,
                                const nlohmann::json& versioningResponse) {
  const auto& traits = traitsOf(client);
  try {
    LV_LOG_INFO("{}", traits.launchingResource);
    LV_LOG_INFO("{}", isClientInstalled(client) ? traits.installedCheckingForUpdates : traits.notInstalledInstalling);
    // No completion here: this flow reports only through delegate alerts, and the launch request
    // rides along so a pending installation launches when the poller finishes.
    const auto outcome = installClient(client, versioningResponse, launchRequest, nullptr);
    // A pending installation launches through its poller.
    if (outcome == InstallOutcome::Pending) return;
    // Failed covers an unusable response, a missing minimum, an exception and a refused bundle
    // identifier.
    if (outcome == InstallOutcome::Failed) return alert(traits.launchError);
    LV_LOG_INFO("{}", traits.installedWhileLaunching);
    if (client == RemoteDesktopClient::WVD) {
      // Success is alerted before the launch, and only when the bundle is found.
      if (isWVDClientMSRDInstalled()) alert(traits.installationSuccess);
      return alert(startWVDClient() ? traits.launchSuccess : traits.launchError);
    }
    // Horizon and Parallels open the message URL once here, without the retry loop that
    // launchInstalledClient uses.
    alert(executeProtocolLaunchRequest(launchRequest) ? traits.launchSuccess : traits.launchError);
  } catch (const std::exception& e) {
    // Any exception ends the launch with the launch error alert.
    LV_LOG_ERROR("{}{}", traits.launchException, e.what());
    alert(traits.launchError);
  }
}

void ComService::launchVmwareResource(const nlohmann::json& launchRequest,
                                      const nlohmann::json& withVersioningResponse) {
  launchResource(RemoteDesktopClient::Horizon, launchRequest, withVersioningResponse);
}

void ComService::launchParallelsResource(const nlohmann::json& launchRequest,
                                         const nlohmann::json& withVersioningResponse) {
  launchResource(RemoteDesktopClient::Parallels, launchRequest, withVersioningResponse);
}

void ComService::launchWVDClientMSRD(const nlohmann::json& launchRequest,
                                     const nlohmann::json& withVersioningResponse) {
  launchResource(RemoteDesktopClient::WVD, launchRequest, withVersioningResponse);
}

}  // namespace lv
