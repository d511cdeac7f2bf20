// The agent program `Lumivane`: builds the platform around the application delegate and
// runs the main loop. With a URL and an agent already running for the same root and
// user, the URL is handed over and this process ends.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "agent/AppDelegate.h"
#include "app/AgentPlatform.h"
#include "core/HelperClient.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/RunLoop.h"
#include "platform/UrlEventSource.h"
#include "ui/headless/HeadlessFrontEnd.h"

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

int main(int argc, char** argv) {
  CLI::App cli{"Lumivane"};
  bool headless = false;
  std::string root;
  std::string url;
  cli.add_flag("--headless", headless, "print the window, menu and icon as JSON lines");
  cli.add_option("--root", root, "resolve every system path under this folder");
  cli.add_option("url", url, "a tessarinehub:// request");
  CLI11_PARSE(cli, argc, argv);
  if (!root.empty()) ::setenv("LUMIVANE_ROOT", root.c_str(), 1);

  auto paths = lv::Paths::fromEnvironment();
  const auto socket = lv::agentUrlSocket(*paths);
  auto urls = lv::listenForUrls(socket);
  if (!urls) {
    if (url.empty()) {
      std::cerr << "Lumivane is already running.\n";
      return 0;
    }
    if (lv::handOffUrl(socket, url)) return 0;
    std::cerr << "Could not hand the request to the running Lumivane.\n";
    return 1;
  }

  auto clock = lv::systemClock();
  lv::RunLoop loop(clock);
  lv::HeadlessFrontEnd frontEnd(std::cout, loop);
  (void)headless;  // the Qt front end takes over here once a display is there

  int exitStatus = 0;
  lv::AgentEnvironment env = lv::defaultAgentEnvironment(paths, clock);
  env.mainQueue = &loop;
  env.frontEnd = &frontEnd;
  env.helper = &lv::Jobblessamanager::sharedManager();
  env.exitProcess = [&](int status) {
    exitStatus = status;
    loop.quit();
  };
  env.stopRunLoop = [&] { loop.quit(); };

  TerminationWatch termination([&] { loop.post([&] { loop.quit(); }); });
  int status = 0;
  {
    lv::AppDelegate app(env);
    if (!app.applicationWillFinishLaunching()) {
      urls->stop();
      return exitStatus;
    }
    urls->setHandler([&](const std::string& received) {
      loop.post([&app, received] { app.handleURLEvent(received); });
    });
    if (!url.empty()) loop.post([&app, url] { app.handleURLEvent(url); });
    loop.run();
    urls->stop();
    app.applicationWillTerminate();
    status = exitStatus;
  }
  return status;
}
