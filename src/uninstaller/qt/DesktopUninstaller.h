#pragma once
#include "uninstaller/AppDelegate.h"

namespace lv::uninstaller {

// False when this build or this session has no desktop to show the window on.
bool desktopAvailable();
// Runs the uninstaller with its Qt window; `env` comes without main queue, view and
// exits. Returns the exit status.
int runDesktopUninstaller(UninstallerEnvironment env, int& argc, char** argv);

}  // namespace lv::uninstaller
