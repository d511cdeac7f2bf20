/*
 * Implements a real clock that reads the system and steady clocks, and a manual clock whose two
 * readings move only when a test moves them. A stoppable sleep on the manual clock records its end
 * time in a multiset under the shared mutex. It then waits on one condition variable, which
 * advance, set and every waiter's start and finish all notify. This lets a test block in
 * awaitWaitingThreads until enough threads are waiting before it moves time.
 */
#include "Clock.h"

#include <algorithm>
#include <thread>

namespace lv {

Clock::TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::SteadyPoint SystemClock::steadyNow() const { return std::chrono::steady_clock::now(); }

void SystemClock::sleepFor(Duration d) { std::this_thread::sleep_for(d); }

bool SystemClock::sleepFor(Duration d, std::stop_token stop) {
  // The mutex and condition variable are local, so no notify can reach them. Only the stop token
  // or the timeout wakes the wait.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing but the stop request ends the wait early.
  woken.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::SteadyPoint ManualClock::steadyNow() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void ManualClock::sleepFor(Duration d) { advance(d); }

bool ManualClock::sleepFor(Duration d, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const SteadyPoint end = steady_ + d;
  // The multiset keeps duplicates, so two threads waiting for the same end are both counted, and
  // erasing by iterator removes only this thread's entry.
  const auto entry = wakeTimes_.insert(end);
  changed_.notify_all();
  // The result is false when stop is requested first, and true once steady_ has reached end.
  const bool reached = changed_.wait(lock, stop, [&] { return steady_ >= end; });
  wakeTimes_.erase(entry);
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    steady_ += d;
  }
  changed_.notify_all();
}

void ManualClock::set(TimePoint t) {
  {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  changed_.notify_all();
}

std::size_t ManualClock::waitingLocked() const {
  return static_cast<std::size_t>(
      std::count_if(wakeTimes_.begin(), wakeTimes_.end(), [this](SteadyPoint end) { return end > steady_; }));
}

std::size_t ManualClock::waitingThreads() const {
  std::lock_guard lock(mutex_);
  return waitingLocked();
}

bool ManualClock::awaitWaitingThreads(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return waitingLocked() >= count; });
}

std::shared_ptr<Clock> systemClock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace lv
