// InstallUpdate PACKAGE: the root half of an update, run by the updater through the
// administrator prompt. Checks a private copy of the package and installs that copy.
#include <iostream>

#include "platform/Paths.h"
#include "updater/RootInstall.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::cerr << "Usage: InstallUpdate /ABSOLUTE/PATH/TO/PACKAGE.pkg\n";
    return lv::updater::kInstallUsage;
  }
  auto paths = lv::Paths::fromEnvironment();
  return lv::updater::installUpdatePackage(argv[1], *paths, lv::updater::ownBundle(), std::cout, std::cerr);
}
