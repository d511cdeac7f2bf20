#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

namespace lv {

// All waiting goes through a Clock so tests can run 60-second waits in microseconds.
// Two readings: the wall clock, for what is dated (log names, timestamps), and a steady
// clock for every delay and elapsed time, which a user setting the date back cannot stop.
class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::system_clock::time_point;
  using SteadyPoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual SteadyPoint steadyNow() const = 0;
  // Blocks the calling thread for the duration (a manual clock just advances).
  virtual void sleepFor(Duration d) = 0;
  // A wait that another thread can end: true once the duration has passed, false as soon
  // as `stop` is requested. On a manual clock it lasts until the clock has been moved past
  // its end, so threads that wait this way move in step with the test.
  virtual bool sleepFor(Duration d, std::stop_token stop) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  SteadyPoint steadyNow() const override;
  void sleepFor(Duration d) override;
  bool sleepFor(Duration d, std::stop_token stop) override;
};

// Time moves only when the test says so. advance() moves both readings; set() moves
// only the wall clock (a user changing the date), so waits and delays are not affected.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 56));
  TimePoint now() const override;
  SteadyPoint steadyNow() const override;
  void sleepFor(Duration d) override;  // advances by d
  bool sleepFor(Duration d, std::stop_token stop) override;
  void advance(Duration d);
  void set(TimePoint t);

  // Threads in a stoppable wait that the clock has not reached yet.
  std::size_t waitingThreads() const;
  // Blocks (in real time, at most `deadline`) until at least `count` threads wait on the
  // clock for a time still ahead; false when the deadline passed first.
  bool awaitWaitingThreads(std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

 private:
  std::size_t waitingLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  TimePoint now_;
  SteadyPoint steady_ = SteadyPoint{} + std::chrono::hours(1000);
  std::multiset<SteadyPoint> wakeTimes_;
};

std::shared_ptr<Clock> systemClock();

}  // namespace lv
