// The package half of the update: download, signature check and the installation as root.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/HttpClient.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "updater/UpdateService.h"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;

constexpr char kPackageName[] = "LumivaneUpgradePackage.pkg";
constexpr char kTeamIdentifier[] = "K4T7WQ2ZRM";
constexpr char kTrustAnchorResource[] = "PackageTrustAnchor.pem";
constexpr char kInstallTool[] = "InstallUpdate";

// Streams `url` into a new file at `to`; the reason when it failed (the file is then gone).
std::optional<std::string> downloadTo(const std::string& url, const fs::path& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + to.string() + ": " + std::strerror(errno);
  auto result = HttpClient::download(url, fd);
  if (::fsync(fd) != 0 && !result.error) result.error = "cannot write " + to.string();
  if (::close(fd) != 0 && !result.error) result.error = "cannot write " + to.string();
  if (!result.error && (result.statusCode < 200 || result.statusCode > 299))
    result.error = "the server answered with HTTP status " + std::to_string(result.statusCode);
  if (result.error) ::unlink(to.c_str());
  return result.error;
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
  std::optional<fs::path> partial;
  if (target) {
    partial = fs::path(*target) += ".download";
    ::unlink(partial->c_str());
  }
  const auto failure = partial ? downloadTo(url, *partial) : std::optional<std::string>("no temporary folder");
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
  fs::rename(*partial, *target, ec);
  if (ec) {
    LV_LOG_ERROR("Failed to write update package location to file.");
    fs::remove(*partial, ec);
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
    LV_LOG_ERROR("The upgrade package installation failed with status {}.", result.toolStatus);
    return false;
  }
  LV_LOG_INFO("Upgrade was successful.");
  return true;
}

}  // namespace lv::updater
