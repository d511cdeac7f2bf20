#include "app/AgentRun.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "platform/RunLoop.h"
#include "ui/headless/HeadlessActions.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace lv {
namespace {

// SIGINT and SIGTERM end the main loop cleanly.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    thread_ = std::thread([this, onSignal = std::move(onSignal)] {
      signalfd_siginfo info;
      if (fd_ >= 0 && ::read(fd_, &info, sizeof info) == sizeof info && !done_) onSignal();
    });
  }
  ~TerminationWatch() {
    done_ = true;
    ::kill(::getpid(), SIGTERM);  // wakes the reader, which now ignores it
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

int driveAgent(AppDelegate& app, MainQueue& mainQueue, AgentRunRequest& request,
               const std::function<void()>& run, const std::function<void()>& quit, int& exitStatus) {
  TerminationWatch termination([&] { mainQueue.post(quit); });
  if (!app.applicationWillFinishLaunching()) return exitStatus;
  request.urls->setHandler([&app, &mainQueue](const std::string& received) {
    mainQueue.post([&app, received] { app.handleURLEvent(received); });
  });
  if (!request.initialUrl.empty())
    mainQueue.post([&app, url = request.initialUrl] { app.handleURLEvent(url); });
  run();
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
