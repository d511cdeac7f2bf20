/*
 * Runs the agent under a front end. runHeadlessAgent wires a RunLoop, a console front end and
 * standard-input actions into a copy of the environment. driveAgent then launches the delegate,
 * routes URL events through the main queue, runs the loop and shuts down. The exit callbacks set
 * the shared exitStatus that driveAgent returns.
 */
#include "app/AgentRun.h"

#include <unistd.h>

#include <iostream>

#include "platform/RunLoop.h"
#include "platform/TerminationSignals.h"
#include "ui/headless/HeadlessActions.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace lv {

int driveAgent(AppDelegate& app, MainQueue& mainQueue, AgentRunRequest& request,
               const std::function<void()>& run, const std::function<void()>& quit, int& exitStatus) {
  // Kept alive for the whole run, so a termination signal only posts quit to the main queue.
  TerminationWatch termination([&] { mainQueue.post(quit); });
  // A refused launch returns before the loop runs, with whatever status exitProcess set during
  // launch.
  if (!app.applicationWillFinishLaunching()) return exitStatus;
  // Each received URL is posted, so the delegate handles it on the main loop's thread.
  // request.urls must be non-null here.
  request.urls->setHandler([&app, &mainQueue](const std::string& received) {
    mainQueue.post([&app, received] { app.handleURLEvent(received); });
  });
  if (!request.initialUrl.empty())
    mainQueue.post([&app, url = request.initialUrl] { app.handleURLEvent(url); });
  run();
  // URL delivery stops before the delegate terminates, so no event is posted after
  // applicationWillTerminate.
  request.urls->stop();
  app.applicationWillTerminate();
  return exitStatus;
}

int runHeadlessAgent(AgentRunRequest request) {
  RunLoop loop(request.environment.clock);
  HeadlessFrontEnd frontEnd(std::cout, loop);
  int exitStatus = 0;
  AgentEnvironment env = request.environment;
  env.mainQueue = &loop;
  env.frontEnd = &frontEnd;
  // These lambdas capture locals by reference; they stay valid because loop, app and exitStatus
  // outlive driveAgent.
  env.exitProcess = [&](int status) {
    exitStatus = status;
    loop.quit();
  };
  env.stopRunLoop = [&] { loop.quit(); };
  AppDelegate app(env);
  // Every menu item and button is reachable through standard input.
  HeadlessActions actions(frontEnd, app.statusMenu(), app.windowController(), app.windowModel());
  ActionInput input(STDIN_FILENO, loop, [&actions](const std::string& line) { actions.perform(line); });
  return driveAgent(app, loop, request, [&] { loop.run(); }, [&] { loop.quit(); }, exitStatus);
}

}  // namespace lv
