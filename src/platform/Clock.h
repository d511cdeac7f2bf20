#pragma once
#include <chrono>
#include <memory>
#include <mutex>

namespace lv {

// All waiting goes through a Clock so tests can run 60-second waits in microseconds.
class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks the calling thread for the duration (a manual clock just advances).
  virtual void sleepFor(Duration d) = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleepFor(Duration d) override;
};

// Time moves only when the test says so.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 56));
  TimePoint now() const override;
  void sleepFor(Duration d) override;  // advances by d
  void advance(Duration d);
  void set(TimePoint t);

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
};

std::shared_ptr<Clock> systemClock();

}  // namespace lv
