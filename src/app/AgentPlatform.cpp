#include "app/AgentPlatform.h"

#include <thread>

#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "platform/ProcessRunner.h"

namespace lv {

AgentEnvironment defaultAgentEnvironment(std::shared_ptr<Paths> paths, std::shared_ptr<Clock> clock) {
  AgentEnvironment env;
  env.paths = paths;
  env.clock = std::move(clock);
  env.bundlePath = HelperInstaller::ownBundle();
  env.privilegedRunner = std::make_shared<PkexecTaskRunner>();
  env.workspace = std::make_shared<LinuxWorkspace>(paths);
  env.openUrl = [](const std::string& url) {
    // The browser may take its time; the main thread does not wait for it.
    std::thread([url] {
      PosixProcessRunner runner;
      auto result = runner.run(setting("LUMIVANE_OPEN_TOOL", "xdg-open"), {url});
      if (!result.started || result.exitStatus != 0) LV_LOG_ERROR("Failed to open URL: {}", url);
    }).detach();
  };
  // Only this machine's updater hides the status item, not one run for another test root.
  // Its starts are noticed where it is installed: beside the agent, and in the
  // Applications folder; nothing else keeps the watch looking.
  std::vector<std::filesystem::path> updaters = {env.bundlePath.parent_path() / "Lumivane Updater.app",
                                                 paths->resolve("/Applications/Lumivane Updater.app")};
  env.watchApplications = [root = paths->root(), clock = env.clock,
                           updaters = std::move(updaters)](RunningApplications::Callback callback) {
    return std::shared_ptr<RunningApplications>(
        watchRunningApplications(std::move(callback), std::chrono::seconds(1), root, clock, updaters));
  };
  env.watchPower = [](PowerEvents::Callbacks callbacks) { return watchPowerEvents(std::move(callbacks)); };
  return env;
}

}  // namespace lv
