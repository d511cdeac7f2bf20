/*
 * Turns SIGINT or SIGTERM into a callback on a helper thread. The signals are blocked in the
 * calling thread, and threads created afterwards inherit that mask, so the signals are read from a
 * signalfd instead of running default handlers. The destructor signals stop_ and joins.
 */
#include "platform/TerminationSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace lv {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The thread waits only once. At most one signal is reported per watch, and none when the stop fd
// is ready as well.
TerminationWatch::TerminationWatch(std::function<void()> onSignal) {
  blockTerminationSignals();
  const sigset_t set = terminationSignals();
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  thread_ = std::thread([this, onSignal = std::move(onSignal)] {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    int ready = 0;
    while ((ready = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
    }
    signalfd_siginfo info;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && !(fds[1].revents & POLLIN) &&
        ::read(signalFd_, &info, sizeof info) == sizeof info)
      onSignal();
  });
}

TerminationWatch::~TerminationWatch() {
  stop_.signal();
  if (thread_.joinable()) thread_.join();
  if (signalFd_ >= 0) ::close(signalFd_);
}

}  // namespace lv
