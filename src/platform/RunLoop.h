#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Clock.h"
#include "MainQueue.h"

namespace lv {

// Our own main-thread run loop (headless agent and tests). Delays count on the steady
// clock, so setting the date back does not hold them up. Delayed tasks run in
// due-time order; tasks with the same due time run in the order they were posted.
class RunLoop final : public MainQueue {
 public:
  explicit RunLoop(std::shared_ptr<Clock> clock);
  void post(Task task) override;
  void postDelayed(std::int32_t ms, Task task) override;

  // Runs until quit(): waits on the real clock for due tasks.
  void run();
  void quit();

  // Runs every task that is due now, including tasks those tasks post for now.
  // Returns the number of tasks run.
  std::size_t runPending();
  // Manual clock: advances time step by step to each due task within `d` and runs it,
  // so chains of delays run in due-time order. Ends with the clock at start + d.
  std::size_t advanceAndRun(class ManualClock& clock, Clock::Duration d);

  std::size_t pendingCount() const;
  bool isMainThread() const;

 private:
  using Key = std::pair<Clock::SteadyPoint, std::uint64_t>;
  bool takeDue(Task& out);

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Key, Task> tasks_;
  std::uint64_t seq_ = 0;
  bool quit_ = false;
  std::thread::id owner_;
};

}  // namespace lv
