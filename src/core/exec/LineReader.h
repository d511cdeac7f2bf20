#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/MainQueue.h"

namespace lv {

// Reads lines from a file descriptor (a headless program's standard input) on a thread of
// its own. `onLine` gets each line without its end; when the input ends, `onEnd` gets what
// came after the last line end (often nothing). Both run on the reading thread, and
// neither runs once stop() has returned. Input that runs on without a line end is not
// kept without bound.
class LineReader {
 public:
  using Handler = std::function<void(std::string)>;
  LineReader(int fd, Handler onLine, Handler onEnd = {});
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Ends the reading; waits for a handler under way.
  void stop();

 private:
  void read(int fd, const Handler& onLine, const Handler& onEnd);

  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The lines of a descriptor, each handed to the main queue in order; the end of the input
// ends the reading, not the program. Lines still queued when this goes are dropped.
class ActionInput {
 public:
  ActionInput(int fd, MainQueue& mainQueue, std::function<void(const std::string&)> onLine);
  ~ActionInput();

 private:
  std::function<void(const std::string&)> onLine_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  LineReader reader_;  // last: stopped before the rest goes
};

}  // namespace lv
