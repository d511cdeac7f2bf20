#include "app/AgentRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <thread>

#include "platform/RunLoop.h"
#include "ui/headless/HeadlessActions.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace lv {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGINT and SIGTERM end the main loop cleanly. The watch is woken through its own event
// file when the run ends otherwise, never by a signal to the process: a thread that has the
// signal unblocked would take its default action and kill the agent.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> onSignal) {
    blockTerminationSignals();
    const sigset_t set = terminationSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, onSignal = std::move(onSignal)] {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int ready = 0;
      while ((ready = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
      }
      signalfd_siginfo info;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0 && !(fds[1].revents & POLLIN) &&
          ::read(signalFd_, &info, sizeof info) == sizeof info)
        onSignal();
    });
  }
  ~TerminationWatch() {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

 private:
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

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
