// `Lumivane Updater [--headless] [--root DIR] [ARGUMENT...]`: one update of the agent.
// Started without an argument (as the agent starts it) the window shows at once; with one
// it works hidden until an update is needed or fails. --headless and --root are the
// front end's own options and do not count as arguments; an installed updater ignores
// --root (it serves the root it is installed in).
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config/Settings.h"
#include "core/helper/PrivilegedTaskRunner.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"
#include "updater/RootInstall.h"
#include "updater/app/UpdaterRun.h"

int main(int argc, char** argv) {
  bool headless = false;
  std::string rootOption;
  std::vector<std::string> arguments = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      headless = true;
    } else if (a == "--root" && i + 1 < argc) {
      rootOption = argv[++i];
    } else {
      arguments.push_back(a);
    }
  }
  // Installed, the updater serves the root it lies in, with that root's settings.
  lv::chooseSettingsSource(lv::Paths::rootOfInstalledProgram(lv::updater::ownExecutable(), rootOption));
  lv::updater::UpdaterEnvironment env;
  env.paths = lv::Paths::fromEnvironment();
  env.clock = lv::systemClock();
  env.bundlePath = lv::updater::ownBundle();
  env.privilegedRunner = std::make_shared<lv::PkexecTaskRunner>();
  env.workspace = std::make_shared<lv::LinuxWorkspace>(env.paths);
  env.arguments = std::move(arguments);
  if (!headless && lv::updater::desktopAvailable())
    return lv::updater::runDesktopUpdater(std::move(env), argc, argv);
  return lv::updater::runHeadlessUpdater(std::move(env));
}
