// Builds without Qt run headless only.
#include "updater/app/UpdaterRun.h"

namespace lv::updater {

bool desktopAvailable() { return false; }

int runDesktopUpdater(UpdaterEnvironment environment, int, char**) {
  return runHeadlessUpdater(std::move(environment));
}

}  // namespace lv::updater
