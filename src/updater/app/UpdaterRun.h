#pragma once
#include "updater/AppDelegate.h"

namespace lv::updater {

// One run of the updater with a front end; returns the process exit status. The
// environment comes without main queue, front end and terminate.
int runHeadlessUpdater(UpdaterEnvironment environment);
// False when this build or this session has no desktop to show the window on.
bool desktopAvailable();
int runDesktopUpdater(UpdaterEnvironment environment, int argc, char** argv);

}  // namespace lv::updater
