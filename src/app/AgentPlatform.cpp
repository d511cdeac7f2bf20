#include "app/AgentPlatform.h"

#include <unistd.h>

#include <thread>

#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ProcessRunner.h"

namespace lv {

std::optional<std::filesystem::path> agentUrlSocket(const Paths& paths) {
  std::string refusal;
  if (auto temporary = paths.userTemporary(&refusal)) return *temporary / "agent.sock";
  if (!refusal.empty()) LV_LOG_ERROR("The folder {}; it is not used.", refusal);
  // No console user, or no usable folder of its own: one socket per uid under the root.
  const auto folder = paths.resolve("/tmp") / ("lumivane-uid" + std::to_string(::getuid()));
  refusal.clear();
  if (auto own = Paths::privateFolder(folder, ::getuid(), &refusal)) return *own / "agent.sock";
  if (!refusal.empty()) LV_LOG_ERROR("The folder {}; it is not used.", refusal);
  return std::nullopt;
}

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
  env.watchApplications = [](RunningApplications::Callback callback) {
    return watchRunningApplications(std::move(callback));
  };
  env.watchPower = [](PowerEvents::Callbacks callbacks) { return watchPowerEvents(std::move(callbacks)); };
  return env;
}

}  // namespace lv
