/*
 * Decides at startup whether the privileged helper must be installed, installs it by running the
 * bundled copy as root, and connects to it. blessHelperAvailable compares the version embedded in
 * the installed executable with the bundled one. installHelperIfNeeded retries the root
 * installation for as long as the user picks Retry, and calls exitProcess after both success and
 * giving up. connectHelper repeats the check and connects only when it passes. Any exception in
 * the check or the installation is logged with a stack trace and counts as failure.
 */
#include "agent/intake/HelperInstaller.h"

#include <exception>
#include <system_error>

#include "core/helper/EmbeddedPlist.h"
#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "core/models/VersionCompare.h"
#include "platform/ProcessRunner.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
namespace proto = helper_protocol;

// Filesystem errors count as absent rather than throwing, so a path that cannot be inspected leads
// towards reinstalling.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

HelperInstaller::HelperInstaller(std::shared_ptr<const Paths> paths, fs::path agentBundle,
                                 std::shared_ptr<PrivilegedTaskRunner> runner)
    : paths_(std::move(paths)), agentBundle_(std::move(agentBundle)), runner_(std::move(runner)) {}

fs::path HelperInstaller::ownBundle() {
  std::error_code ec;
  // Three parent_path steps strip the file name, MacOS and Contents:
  // /opt/A.app/Contents/MacOS/agent gives /opt/A.app.
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  return executable.parent_path().parent_path().parent_path();
}

// Nothing when the embedded Info list is missing, or when its CFBundleVersion is absent or not a
// string.
std::optional<std::string> HelperInstaller::helperVersion(const fs::path& executable) const {
  auto info = readEmbeddedPlist(executable, kInfoPlistSection);
  if (!info) return std::nullopt;
  auto version = info->find("CFBundleVersion");
  if (version == info->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

bool HelperInstaller::blessHelperAvailable() {
  try {
    const fs::path installed = paths_->resolve(proto::kInstalledHelperPath);
    if (!fileExists(installed) || !fileExists(paths_->resolve(proto::kInstalledJobPath))) return false;
    auto installedVersion = helperVersion(installed);
    LV_LOG_INFO("Found installed com.lv.uk.VaneHelper. Version: {}", installedVersion.value_or("(null)"));
    auto availableVersion =
        helperVersion(agentBundle_ / "Contents/Library/LaunchServices/com.lv.uk.VaneHelper");
    LV_LOG_INFO("Found available com.lv.uk.VaneHelper. Version: {}", availableVersion.value_or("(null)"));
    // A version that cannot be read counts as equal.
    if (installedVersion && availableVersion && compareVersions(*installedVersion, *availableVersion) < 0) {
      LV_LOG_INFO("New version of com.lv.uk.VaneHelper is available. Upgrading.");
      // Only a strictly older installed version upgrades: installed 1.2 against bundled 1.3
      // compares below zero and returns false, while equal or newer returns true.
      return false;
    }
    LV_LOG_INFO("Current version of com.lv.uk.VaneHelper has been installed. No need to upgrade.");
    return true;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while checking the helper. Reason: {} Trace: {}", e.what(), stackTrace());
    return false;
  }
}

bool HelperInstaller::blessHelperWithLabel(const std::string& label, std::optional<std::string>& error) {
  try {
    // The bundled helper installs itself as root: its executable, its job file and the
    // systemd units that start it on the first connection.
    const fs::path source = agentBundle_ / "Contents/Library/LaunchServices" / label;
    std::vector<std::string> arguments = {"--bless"};
    // With root "/" the root_path is also "/" and no option is added. With root "/tmp/stage" the
    // root_path "/" differs, so "--root /tmp/stage" is passed.
    if (paths_->root() != paths_->root().root_path()) {
      arguments.push_back("--root");
      arguments.push_back(paths_->root().string());
    }
    auto result = runner_->runAsRoot(source.string(), arguments);
    // The tool's own status is checked only once authorization succeeded.
    if (result.authorizationStatus != 0) {
      LV_LOG_ERROR("Failed to create AuthorizationRef. Error code: {}", result.authorizationStatus);
      error = fmt::format("The authorization failed with status {}.", result.authorizationStatus);
      return false;
    }
    if (result.toolStatus != 0) {
      error = fmt::format("Installing {} failed with status {}.", label, result.toolStatus);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while installing the helper. Reason: {} Trace: {}", e.what(), stackTrace());
    error = e.what();
    return false;
  }
}

bool HelperInstaller::installHelperIfNeeded(const AlertPresenter& alert, const ProcessExit& exitProcess) {
  if (blessHelperAvailable()) return true;
  const HelperPermissionAlert permission{
      "We need your permission to continue",
      "Lumivane needs to install additional components on your system for us to provide you "
      "the full range of functionality.\n"
      "Please provide your administrator credentials when prompted by the system to allow us "
      "to install these components.\n\n"
      "If you continue to see this message despite entering your credentials, please contact support",
      {"Cancel", "Retry"}};
  // Index of "Retry" in the buttons. Choosing "Cancel" (0) or getting no answer both leave the
  // loop.
  constexpr std::size_t kRetry = 1;
  std::optional<std::string> error;
  for (;;) {
    // Every pass overwrites `error`, so the one logged after the loop belongs to the last attempt.
    if (blessHelperWithLabel(proto::kHelperLabel, error)) {
      // The next start finds the helper current; this run never goes on without it.
      exitProcess(0);
      // If exitProcess returns, the caller still gets false and is not told to go on.
      return false;
    }
    if (alert(permission) != kRetry) break;
  }
  LV_LOG_ERROR("Failed to bless helper. Error: {}", error.value_or("(null)"));
  exitProcess(0);
  return false;
}

void HelperInstaller::connectHelper(Jobblessamanager& manager) {
  // Repeats the full version check, so a missing or outdated helper leaves `manager` unconnected.
  if (!blessHelperAvailable()) return;
  manager.createConnection(paths_->helperSocket().string(), paths_->root());
  LV_LOG_INFO("Helper available");
}

}  // namespace lv
