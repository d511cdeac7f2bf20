// The agent with the Qt front end: the Qt event loop is the main queue.
#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>

#include "app/AgentRun.h"
#include "core/log/Log.h"
#include "ui/qt/QtFrontEnd.h"
#include "ui/qt/QtMainQueue.h"

namespace lv {

// A variable counts only when it is set and non-empty, so DISPLAY="" means no desktop.
bool desktopAvailable() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runDesktopAgent(AgentRunRequest request) {
  QApplication application(request.argc, request.argv);
  QtMainQueue mainQueue;
  auto frontEnd = makeQtFrontEnd({request.environment.bundlePath / "Contents" / "Resources"});
  int exitStatus = 0;
  AgentEnvironment env = request.environment;
  env.mainQueue = &mainQueue;
  env.frontEnd = frontEnd.get();
  // QCoreApplication::exit carries the status out of exec, and exitStatus keeps it for driveAgent
  // to return.
  env.exitProcess = [&](int status) {
    exitStatus = status;
    QCoreApplication::exit(status);
  };
  // A plain stop leaves exitStatus at 0.
  env.stopRunLoop = [] { QCoreApplication::quit(); };
  AppDelegate app(env);
  frontEnd->attach(app.windowModel(), app.windowController(), app.statusMenu());
  const int status = driveAgent(
      app, mainQueue, request, [] { QApplication::exec(); }, [] { QCoreApplication::quit(); }, exitStatus);
  // The front end is detached after the loop ends and before the delegate it was attached to is
  // destroyed.
  frontEnd->detach();
  return status;
}

}  // namespace lv
