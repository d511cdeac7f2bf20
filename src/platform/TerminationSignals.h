#pragma once
#include <functional>
#include <thread>

#include "platform/WakeEvent.h"

namespace lv {

// SIGINT and SIGTERM blocked in the calling thread, and so in every thread it starts
// later: they are then taken only by a TerminationWatch. Call first thing in main.
void blockTerminationSignals();

// Hears SIGINT and SIGTERM on a thread of its own and calls `onSignal` there, once. It is
// woken through its own event when it goes, never by a signal to the process: a thread
// that has the signal unblocked would take its default action and end the program.
class TerminationWatch {
 public:
  // Blocks the signals in the calling thread too.
  explicit TerminationWatch(std::function<void()> onSignal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  int signalFd_ = -1;
  WakeEvent stop_;
  std::thread thread_;
};

}  // namespace lv
