// A build without Qt: the uninstaller runs headless only.
#include "uninstaller/qt/DesktopUninstaller.h"

namespace lv::uninstaller {

bool desktopAvailable() { return false; }
int runDesktopUninstaller(UninstallerEnvironment, int&, char**) { return 1; }

}  // namespace lv::uninstaller
