/*
 * Runs one update pass on the background queue. It checks the admin switch, finds an institution
 * id and fetches the versioning response, then compares the configured version with the minimum.
 * When an update is needed, it downloads, verifies and installs the package and then relaunches
 * the agent. Every outcome reaches the delegate through alert helpers that ignore a null delegate.
 * Early exits before an update is known to be needed are reported as success, and later failures
 * as errors with a code.
 */
#include "updater/UpdateService.h"

#include <exception>

#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "core/models/VersioningDocument.h"

namespace lv::updater {
namespace {

constexpr char kDisableUpdateChecks[] = "disable-update-checks";

}  // namespace

UpdateService::UpdateService(UpdateServiceDelegate* delegate, int andLogLevel, UpdateEnvironment environment)
    : delegate_(delegate),
      logLevel_(andLogLevel),
      env_(std::move(environment)),
      // The updater reaches no helper: lookups run in this process.
      utilities_(env_.paths, nullptr) {}

void UpdateService::alertUpdateError(const std::string& code) {
  if (delegate_ != nullptr) delegate_->onUpdateError(code);
}
void UpdateService::alertUpdatePackageDownloaded() {
  if (delegate_ != nullptr) delegate_->onUpdatePackageDownloaded();
}
void UpdateService::alertUpdateSuccessful() {
  if (delegate_ != nullptr) delegate_->onUpdateSuccessful();
}
// Shows the window before announcing the response, so the window is visible once an update is
// known to be needed.
void UpdateService::alertVersionigResponseAquired() {
  if (delegate_ == nullptr) return;
  delegate_->showWindow();
  delegate_->onVersioningResponseAquired();
}

void UpdateService::updateLumivane() {
  try {
    LV_LOG_INFO("Starting update of Lumivane...");
    if (utilities_.readFromAdminConfigurationFile(config::kBehavior, kDisableUpdateChecks) == "1") {
      LV_LOG_INFO("Update has been disabled in admin configuration. Exiting...");
      alertUpdateSuccessful();
      return;
    }
    auto institutionId = utilities_.readFromUserConfigurationFile(config::kInstitutionId);
    // The user configuration comes first; the admin environment value is used only when the user
    // value is missing or empty.
    if (!institutionId || institutionId->empty())
      institutionId = utilities_.readFromAdminConfigurationFile(config::kEnvironment, config::kInstitutionId);
    if (!institutionId || institutionId->empty()) {
      LV_LOG_WARN("No intitution id found. Check your installation if you have already executed validation at least once.");
      alertUpdateSuccessful();
      return;
    }
    LV_LOG_INFO("Found institution id: {}", *institutionId);
    auto versioning = utilities_.getVersioningResponseForInstitutionForUpdater(*institutionId);
    if (!versioning) {
      LV_LOG_ERROR("Failed to get versioning response from the Hub.");
      alertUpdateSuccessful();
      return;
    }
    LV_LOG_INFO("Versioning response aquired successfully.");
    const auto* product = versioning::productEntry(*versioning, versioning::kAgentProduct);
    if (product == nullptr) {
      LV_LOG_WARN("Failed to find mac versionig data.");
      alertUpdateSuccessful();
      return;
    }
    const auto minimum = versioning::minimumVersion(*product);
    const auto current = utilities_.readFromUserConfigurationFile("Version");
    LV_LOG_INFO("Current version is: {} Minimum version is: {}.", current.value_or("(null)"),
                minimum.value_or("(null)"));
    // isVersion receives both optionals as they are, so a missing current or minimum version is
    // decided inside it.
    if (Utilities::isVersion(current, minimum)) {
      LV_LOG_INFO("Current version is greater then minimum required version. Update is not necessary.");
      alertUpdateSuccessful();
      return;
    }
    LV_LOG_INFO("Current version is less than minimum required version. Update is required.");
    // From here on the update is required, so every failure is reported as an error rather than as
    // success.
    alertVersionigResponseAquired();

    const auto url = versioning::installerUrl(*product);
    if (!url || url->empty()) {
      LV_LOG_ERROR("Update URL not found in the versioning repsponse.");
      alertUpdateError(kFailedUpdateUrlMissing);
      return;
    }
    LV_LOG_INFO("Found update package URL. Download update package from the location: {}", *url);
    const auto path = downloadUpdatePackage(*url);
    std::error_code ec;
    // A returned path is also rejected when no file exists there. The exists error is swallowed,
    // so an unreadable location counts as missing.
    if (!path || !std::filesystem::exists(*path, ec)) {
      LV_LOG_INFO("Failed to download update package.");
      alertUpdateError(kFailedDownloadFailed);
      return;
    }
    LV_LOG_INFO("Downloaded update package at the following update location: {}", path->string());
    alertUpdatePackageDownloaded();

    if (!runUpgradePackage(*path)) {
      LV_LOG_ERROR("Failed to start upgrade package.");
      alertUpdateError(kFailedRunPackage);
      return;
    }
    LV_LOG_INFO("Completed update of Lumivane.");
    // The agent is relaunched before success is reported, because the delegate terminates the
    // updater after a success report.
    startAgentAgain();
    alertUpdateSuccessful();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while updating Lumivane. Reason: {} Trace: {}", e.what(), stackTrace());
    alertUpdateError(kFailedExceptionOccured);
  }
}

// The package replaced the agent's bundle; the user is not left without a running agent.
// An agent still running keeps running, and the new one hands over to it.
void UpdateService::startAgentAgain() {
  // Without a workspace nothing is launched and nothing is logged.
  if (!env_.workspace) return;
  LV_LOG_INFO("Starting Lumivane again after the update.");
  if (!env_.workspace->launchApplication("Lumivane")) LV_LOG_ERROR("Failed to start Lumivane after the update.");
}

}  // namespace lv::updater
