/*
 * Lists the .app bundle names found by walking /Applications, resolved through Paths, and starts
 * an application by name through the Workspace. The walk skips the contents of any "_extras"
 * folder and logs unreadable folders instead of failing. A launch that the workspace refuses, that
 * has no workspace, or that throws is logged and reported as false.
 */
#include "agent/validation/LocallyInstalledAppsManager.h"

#include <cstring>
#include <exception>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "platform/DirectoryWalk.h"

namespace lv {
namespace {

bool endsWithApp(std::string_view name) {
  constexpr std::string_view kApp = ".app";
  // Case-sensitive: "Notes.APP" is not counted.
  return name.size() >= kApp.size() && name.substr(name.size() - kApp.size()) == kApp;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out = "(";
  // Gives "(a, b)" for two names and "()" for none.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : ", ") + names[i];
  return out + ")";
}

}  // namespace

LocallyInstalledAppsManager::LocallyInstalledAppsManager(std::shared_ptr<const Paths> paths,
                                                         std::shared_ptr<Workspace> workspace)
    : paths_(std::move(paths)), workspace_(std::move(workspace)) {}

std::vector<std::string> LocallyInstalledAppsManager::getLocallyInstalledApps() const {
  // Sized for what the last listing on this thread found: a list of thousands grown by
  // doubling costs more in fresh memory than the walk itself.
  thread_local std::size_t lastCount = 0;
  std::vector<std::string> apps;
  apps.reserve(lastCount);
  walkDirectory(
      paths_->resolve("/Applications"),
      [&](const DirectoryEntry& entry) {
        // A bundle's folder is descended into like any other, so .app names nested inside a bundle
        // are listed too.
        if (endsWithApp(entry.name)) apps.emplace_back(entry.name);
        // Suites park helper applications in "_extras"; they are not the user's apps.
        if (entry.isDirectory && entry.name == "_extras") return WalkStep::SkipContents;
        return WalkStep::Descend;
      },
      [&](const std::filesystem::path& folder, int error) {
        LV_LOG_WARN("Error: {} ({})", paths_->systemPath(folder), std::strerror(error));
      });
  LV_LOG_DEBUG("Files: {}", joined(apps));
  lastCount = apps.size();
  return apps;
}

bool LocallyInstalledAppsManager::runLocallyInstalledApp(const std::string& name) const {
  try {
    // A null workspace is reported as an ordinary launch failure.
    if (workspace_ && workspace_->launchApplication(name)) {
      LV_LOG_INFO("Started locally installed applicaton: {}", name);
      return true;
    }
    LV_LOG_ERROR("Failed to launch locally installed app : {}", name);
    return false;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while launching locally installed application: {} Reason: {} Stack trace: {}",
                 name, e.what(), stackTrace());
    return false;
  }
}

}  // namespace lv
