// The updater with the Qt front end: the Qt event loop is the main queue.
#include <cstdlib>

#include <QApplication>

#include "ui/qt/QtMainQueue.h"
#include "updater/app/UpdaterRun.h"
#include "updater/qt/QtUpdaterFrontEnd.h"

namespace lv::updater {

// A variable that is set but empty counts as absent; either an X11 display or a Wayland display is
// enough.
bool desktopAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runDesktopUpdater(UpdaterEnvironment env, int argc, char** argv) {
  QApplication application(argc, argv);
  // Without this, hiding the last window would end the Qt loop; here the run ends through
  // terminate, which quits the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QtMainQueue mainQueue;
  QtUpdaterFrontEnd frontEnd;
  env.mainQueue = &mainQueue;
  env.frontEnd = &frontEnd;
  env.terminate = [] { QCoreApplication::quit(); };
  AppDelegate app(env);
  frontEnd.attach(app);
  app.applicationWillFinishLaunching();
  const int status = QApplication::exec();
  app.applicationWillTerminate();
  return status;
}

}  // namespace lv::updater
