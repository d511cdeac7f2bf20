/*
 * Reads a descriptor on a worker thread that polls it together with a self-pipe. A byte written to
 * the pipe wakes the poll so that stop() can join the thread. ActionInput wraps a reader and posts
 * each line to the main queue, guarded by a shared flag that its destructor clears.
 */
#include "core/exec/LineReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lv {
namespace {

// No action is this long.
constexpr std::size_t kLongestLine = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, Handler onLine, Handler onEnd) {
  // If the pipe cannot be made, both ends stay -1 and only the input is polled, so stop() then
  // waits until the input ends.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this, fd, onLine = std::move(onLine), onEnd = std::move(onEnd)] { read(fd, onLine, onEnd); });
}

LineReader::~LineReader() {
  stop();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void LineReader::stop() {
  if (!thread_.joinable()) return;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
}

void LineReader::read(int fd, const Handler& onLine, const Handler& onEnd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake pipe is checked before the input, so data still waiting when stop() is called is
    // not read, and onEnd is not run.
    if (fds[1].revents != 0) return;  // stopped: nobody listens any more
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // Text over 64 KiB with no line end is thrown away; for example, 70000 bytes without a newline
    // are dropped and reading goes on.
    if (pending.size() > kLongestLine && pending.find('\n') == std::string::npos) pending.clear();
    for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      onLine(std::move(line));
    }
  }
  if (onEnd) onEnd(std::move(pending));
}

ActionInput::ActionInput(int fd, MainQueue& mainQueue, std::function<void(const std::string&)> onLine)
    : onLine_(std::move(onLine)),
      reader_(fd, [this, &mainQueue](std::string line) {
        // The task holds its own copy of the shared flag, so lines still queued after the
        // destructor has cleared it are dropped without calling the handler.
        mainQueue.post([alive = alive_, handler = &onLine_, line = std::move(line)] {
          if (*alive) (*handler)(line);
        });
      }) {}

// The flag is cleared first; reader_ is declared last, so it is destroyed before the other
// members, which stops the thread before onLine_ goes.
ActionInput::~ActionInput() { *alive_ = false; }

}  // namespace lv
