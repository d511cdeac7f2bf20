// InstallUpdate PACKAGE: the root half of an update, run by the updater through the
// administrator prompt. Checks a private copy of the package and installs that copy.
#include <iostream>

#include "core/config/Settings.h"
#include "platform/Paths.h"
#include "updater/RootInstall.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::cerr << "Usage: InstallUpdate /ABSOLUTE/PATH/TO/PACKAGE.pkg\n";
    return lv::updater::kInstallUsage;
  }
  // Root from where this tool is installed, settings from that root's file on "/": nothing
  // the user who asked for the update sets reaches this root step.
  lv::chooseSettingsSource(lv::Paths::rootOfInstalledProgram(lv::updater::ownExecutable(), {}));
  auto paths = lv::Paths::fromEnvironment();
  return lv::updater::installUpdatePackage(argv[1], *paths, lv::updater::ownBundle(), std::cout, std::cerr);
}
