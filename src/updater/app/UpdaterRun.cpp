/*
 * Runs the updater without a window. A run loop serves as the main queue, changes are printed as
 * JSON lines on standard output, and user actions arrive as JSON lines on standard input.
 */
#include "updater/app/UpdaterRun.h"

#include <unistd.h>

#include <iostream>

#include "core/exec/LineReader.h"
#include "platform/RunLoop.h"
#include "updater/headless/HeadlessFrontEnd.h"

namespace lv::updater {

int runHeadlessUpdater(UpdaterEnvironment env) {
  RunLoop loop(env.clock);
  HeadlessFrontEnd frontEnd(std::cout);
  env.mainQueue = &loop;
  env.frontEnd = &frontEnd;
  env.terminate = [&] {
    frontEnd.terminated();
    loop.quit();
  };
  AppDelegate app(env);
  HeadlessActions actions(frontEnd, app, std::cout);
  {
    // End of input: the updater goes on without it.
    ActionInput input(STDIN_FILENO, loop, [&actions](const std::string& text) { actions.handle(text); });
    app.applicationWillFinishLaunching();
    // The input reader lives only while the loop runs, and it is gone before
    // applicationWillTerminate is called.
    loop.run();
  }
  app.applicationWillTerminate();
  return 0;
}

}  // namespace lv::updater
