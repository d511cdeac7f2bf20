#include "updater/app/UpdaterRun.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "platform/RunLoop.h"
#include "updater/headless/HeadlessFrontEnd.h"

namespace lv::updater {
namespace {

// Hands each line of standard input to the main queue until stopped.
class InputLines {
 public:
  InputLines(MainQueue& mainQueue, std::function<void(const std::string&)> handle) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this, &mainQueue, handle = std::move(handle)] {
      std::string pending;
      char buffer[4096];
      while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) return;  // end of input: the updater goes on without it
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          mainQueue.post([handle, text = pending.substr(0, nl)] { handle(text); });
          pending.erase(0, nl + 1);
        }
      }
    });
  }
  ~InputLines() {
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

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
    InputLines input(loop, [&actions](const std::string& text) { actions.handle(text); });
    app.applicationWillFinishLaunching();
    loop.run();
  }
  app.applicationWillTerminate();
  return 0;
}

}  // namespace lv::updater
