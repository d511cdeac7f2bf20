#pragma once

namespace lv {

// A descriptor for poll() that wakes the waiters beside their other descriptors: it turns
// readable on the first signal() and stays readable, since nothing reads it empty, so
// every loop that polls it later sees it at once. fd() is -1 when the system could give
// none (a poll() skips it). Any thread may signal.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  int fd() const { return fd_; }
  void signal();

 private:
  int fd_ = -1;
};

}  // namespace lv
