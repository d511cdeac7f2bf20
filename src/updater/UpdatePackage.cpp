// The package half of the update: download, signature check and the installation as root.
#include <sstream>
#include <system_error>

#include "core/net/FileDownload.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "updater/PackageVersion.h"
#include "updater/UpdateService.h"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;

constexpr char kPackageName[] = "LumivaneUpgradePackage.pkg";
constexpr char kTeamIdentifier[] = "K4T7WQ2ZRM";
constexpr char kTrustAnchorResource[] = "PackageTrustAnchor.pem";
constexpr char kInstallTool[] = "InstallUpdate";

// Why a download failed, for the log; nothing when it did not.
std::optional<std::string> failureText(const FileDownload& download) {
  switch (download.failure()) {
    case FileDownload::Failure::None:
      return std::nullopt;
    case FileDownload::Failure::Create:
      return "cannot create " + download.partialFile().string() + ": " + download.reason();
    case FileDownload::Failure::Write:
      return "cannot write " + download.partialFile().string();
    case FileDownload::Failure::DiskFull:
      return download.reason();
    case FileDownload::Failure::Status:
      return "the server answered with HTTP status " + std::to_string(download.statusCode());
    case FileDownload::Failure::Transfer:
      break;
  }
  return download.reason();
}

}  // namespace

PackageSigningRequirement packageSigningRequirement(const fs::path& updaterBundle) {
  const auto shipped = updaterBundle / "Contents/Resources" / kTrustAnchorResource;
  return {setting("LUMIVANE_PACKAGE_TRUST_ANCHOR", shipped.string()),
          setting("LUMIVANE_PACKAGE_TEAM_ID", kTeamIdentifier)};
}

fs::path installUpdateTool(const fs::path& updaterBundle) {
  return updaterBundle / "Contents/MacOS" / kInstallTool;
}

std::optional<fs::path> UpdateService::packagePath() const {
  auto temporary = env_.paths->userTemporary();
  if (!temporary) return std::nullopt;
  return *temporary / kPackageName;
}

std::optional<fs::path> UpdateService::downloadUpdatePackage(const std::string& url) {
  LV_LOG_INFO("Starting to download the upgrade package");
  const auto target = packagePath();
  // Streamed into a file of its own beside the target: the package is never held in
  // memory, and a failed download leaves an earlier package as it was.
  std::optional<FileDownload> download;
  if (target) download.emplace(FileDownload::fetch(url, *target));
  const auto failure = download ? failureText(*download) : std::optional<std::string>("no temporary folder");
  if (failure) {
    LV_LOG_ERROR("Failed to download upgrade package from URL: {}", url);
    LV_LOG_ERROR("Download error: {}", *failure);
    return std::nullopt;
  }
  LV_LOG_INFO("Successfully downloaded upgrade package.");
  LV_LOG_INFO("Save upgrade package at the location: {}", target->string());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(*target, ec))) {
    LV_LOG_INFO("Found file at the specified path. Remove it before writing.");
    fs::remove(*target, ec);
  }
  if (download->place(FileDownload::Existing::Replace)) {
    LV_LOG_ERROR("Failed to write update package location to file.");
    return std::nullopt;
  }
  LV_LOG_INFO("Upgrade package file saved");
  return target;
}

bool UpdateService::runUpgradePackage(const fs::path& path) {
  LV_LOG_INFO("Prepare upgrade package installation.");
  // Checked here to fail early and say why; the installing tool checks its own copy again.
  const auto check = checkPackageSignature(path, packageSigningRequirement(env_.bundlePath));
  if (!check.trusted) {
    LV_LOG_ERROR("The upgrade package is not signed by the maker: {}", check.reason);
    return false;
  }
  LV_LOG_INFO("The upgrade package is signed by {}", check.signer);
  // An older package signed by the maker would take the agent back to a version it left.
  const auto packaged = packageVersion(path);
  const auto running = utilities_.readFromUserConfigurationFile("Version");
  if (!packaged) {
    LV_LOG_ERROR("The upgrade package declares no version.");
    return false;
  }
  if (running && !running->empty() && !Utilities::isVersion(*packaged, *running)) {
    LV_LOG_ERROR("The upgrade package's version {} is lower than the running agent's {}.", *packaged, *running);
    return false;
  }
  if (!env_.privilegedRunner) {
    LV_LOG_ERROR("No privileged task runner to install the upgrade package.");
    return false;
  }
  LV_LOG_INFO("Starting upgrade package installation.");
  const auto result = env_.privilegedRunner->runAsRoot(installUpdateTool(env_.bundlePath).string(), {path.string()});
  if (result.authorizationStatus == errAuthorizationCanceled) {
    LV_LOG_INFO("User cancelled");
    return false;
  }
  if (result.authorizationStatus != 0) {
    LV_LOG_INFO("Something went wrong: {}", result.authorizationStatus);
    return false;
  }
  LV_LOG_INFO("Read result from the task: {}", result.output);
  if (result.toolStatus != 0) {
    // The root tool says why it refused (a package that is not a file, not signed...).
    std::istringstream said(result.errorOutput);
    for (std::string line; std::getline(said, line);)
      if (!line.empty()) LV_LOG_ERROR("{}", line);
    LV_LOG_ERROR("The upgrade package installation failed with status {}.", result.toolStatus);
    return false;
  }
  LV_LOG_INFO("Upgrade was successful.");
  return true;
}

}  // namespace lv::updater
