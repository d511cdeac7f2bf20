#include "Clock.h"

#include <thread>

namespace lv {

Clock::TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

void SystemClock::sleepFor(Duration d) { std::this_thread::sleep_for(d); }

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleepFor(Duration d) { advance(d); }

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

void ManualClock::set(TimePoint t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

std::shared_ptr<Clock> systemClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace lv
