// Running applications and the small questions about what is installed and running.
#include <exception>
#include <set>
#include <system_error>

#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"
#include "core/install/ComServiceInstaller.h"
#include "platform/PropertyList.h"
#include "platform/RunningApplications.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Each failed launch is followed by one pause of kLaunchRetryDelay, so a launch that never
// succeeds sleeps four times, the last right before giving up.
constexpr int kLaunchAttempts = 4;
constexpr Clock::Duration kLaunchRetryDelay{200};
constexpr char kJamfBinary[] = "/usr/local/jamf/bin/jamf";

}  // namespace

// Without a workspace every attempt fails at once, so the helper always sleeps through all
// attempts and returns false.
bool ComServiceInstaller::runApplication(const std::string& applicationPath) {
  for (int attempt = 1; attempt <= kLaunchAttempts; ++attempt) {
    if (c_.workspace && c_.workspace->launchApplication(applicationPath)) return true;
    c_.clock->sleepFor(kLaunchRetryDelay);
  }
  if (logsErrors()) LV_LOG_ERROR("Failed to launch app : {}", applicationPath);
  return false;
}

bool ComServiceInstaller::isLauncherInstalled(const std::string& bundleFileName) {
  try {
    // Only a bare bundle name is looked up: a name with any slash, or "..", gives false without
    // touching the file system.
    const bool installed = bundleFileName.find('/') == std::string::npos && bundleFileName != ".." &&
                           fs::exists(paths().resolve("/Applications/" + bundleFileName));
    if (logsInfo())
      LV_LOG_INFO("Checking if the launcher is installed on the following location: {}. Result {}",
                  "/Applications/" + bundleFileName, installed ? "True" : "False");
    return installed;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while checking if the launcher is installed. Reason: {}", e.what());
    return false;
  }
}

std::optional<fs::path> ComServiceInstaller::findApplication(const std::string& bundleIdentifier) const {
  std::error_code ec;
  const auto applications = paths().resolve("/Applications");
  // An error while walking ends the search quietly, and the result is nullopt rather than an
  // exception.
  for (fs::recursive_directory_iterator it(applications, ec), end; !ec && it != end; it.increment(ec)) {
    // An installation under way is not an installed application.
    if (isInstallationTemporary(it->path().filename().string())) {
      // Temporaries are skipped together with everything below them.
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".app" || !it->is_directory(ec)) continue;
    // A bundle's insides are never searched, so an application nested inside another bundle is not
    // found.
    it.disable_recursion_pending();
    auto info = plist::readFile(it->path() / "Contents" / "Info.plist");
    // The first matching bundle in the iterator's order wins; a missing or unreadable Info.plist
    // just moves on.
    if (info && info->is_object() && json::stringMember(*info, "CFBundleIdentifier").value_or("") == bundleIdentifier)
      return it->path();
  }
  return std::nullopt;
}

bool ComServiceInstaller::isApplicationInstalled(const std::string& bundleIdentifier) {
  try {
    const auto location = findApplication(bundleIdentifier);
    if (logsInfo()) LV_LOG_INFO("found appURL: {}", location ? location->string() : "(null)");
    return location.has_value();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while checking if the launcher is installed. Reason: {}", e.what());
    return false;
  }
}

std::optional<fs::path> ComServiceInstaller::getApplicationBundlePath(const std::string& bundleIdentifier) {
  try {
    auto location = findApplication(bundleIdentifier);
    if (logsInfo()) LV_LOG_INFO("returned appURL: {}", location ? location->string() : "(null)");
    return location;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while checking if the launcher is installed. Reason: {}", e.what());
    return std::nullopt;
  }
}

bool ComServiceInstaller::isApplicationRunningByBundleIdentifier(const std::string& bundleIdentifier) {
  // The shared watch answers while it still exists; otherwise a one-shot watcher collects what
  // runs now.
  if (const auto watch = c_.runningApplications.lock()) return watch->isRunning(bundleIdentifier);
  std::set<std::string> running;
  // What already runs is reported before the watcher is returned; it never polls. Only
  // this machine's applications count, not those run for another root.
  auto watcher = watchRunningApplications(
      [&running](const std::string& id, bool launched) {
        if (launched) running.insert(id);
      },
      std::chrono::milliseconds(0), paths().root());
  // By this point every running application has been reported into `running`, and the watcher is
  // released at the end of the scope.
  return running.count(bundleIdentifier) > 0;
}

bool ComServiceInstaller::isJamfInstalled() {
  if (logsInfo()) LV_LOG_INFO("Checking if the Jamf client is installed on the system.");
  std::error_code ec;
  // The error_code overload makes an unreadable path count as not installed instead of throwing.
  return fs::exists(paths().resolve(kJamfBinary), ec);
}

}  // namespace lv
