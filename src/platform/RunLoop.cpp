/*
 * Keeps the main-thread queue as a map keyed by due time and then a sequence number, so begin() is
 * always the next task to run. Any thread may post under the mutex and notify the condition
 * variable. run() sleeps until the earliest due time. runPending() and advanceAndRun() run due
 * tasks without waiting, and advanceAndRun() steps a manual clock to each due time. run() and
 * runPending() record their calling thread as the owner that isMainThread() compares against.
 */
#include "RunLoop.h"

#include <algorithm>
#include <stdexcept>

namespace lv {

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), owner_(std::this_thread::get_id()) {}

void RunLoop::post(Task task) { postDelayed(0, std::move(task)); }

void RunLoop::postDelayed(std::int32_t ms, Task task) {
  if (!task) return;
  // Negative delays clamp to zero, so posting with -5 ms behaves like post().
  const auto due = clock_->steadyNow() + Clock::Duration(std::max<std::int32_t>(ms, 0));
  {
    std::lock_guard lock(mutex_);
    // seq_ grows with every post, so two tasks with the same due time run in the order they were
    // posted.
    tasks_.emplace(Key{due, seq_++}, std::move(task));
  }
  cv_.notify_all();
}

bool RunLoop::takeDue(Task& out) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return false;
  auto first = tasks_.begin();
  // Only the first entry needs checking: the map is ordered, so if it is not yet due, no later one
  // is.
  if (first->first.first > clock_->steadyNow()) return false;
  out = std::move(first->second);
  tasks_.erase(first);
  return true;
}

void RunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
  }
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (quit_) break;
      if (tasks_.empty()) {
        cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        continue;
      }
      auto first = tasks_.begin();
      const auto now = clock_->steadyNow();
      if (first->first.first > now) {
        // Wake for the earliest task, or earlier when a new one or quit() arrives.
        cv_.wait_for(lock, first->first.first - now);
        continue;
      }
      task = std::move(first->second);
      tasks_.erase(first);
    }
    // The task runs outside the lock, so it can post or call quit() without deadlocking.
    task();
  }
  std::lock_guard lock(mutex_);
  quit_ = false;  // the loop can be run again
}

void RunLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

std::size_t RunLoop::runPending() {
  {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
  }
  std::size_t count = 0;
  Task task;
  while (takeDue(task)) {
    // Release the task's captures before the next one runs, even if it throws.
    Task current = std::move(task);
    task = nullptr;
    current();
    ++count;
  }
  return count;
}

std::size_t RunLoop::advanceAndRun(ManualClock& clock, Clock::Duration d) {
  // Stepping some other clock would never make our tasks due.
  if (static_cast<Clock*>(&clock) != clock_.get())
    throw std::invalid_argument("advanceAndRun needs the run loop's own clock");
  const auto end = clock.steadyNow() + d;
  std::size_t count = runPending();
  for (;;) {
    Clock::SteadyPoint next;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;
      next = tasks_.begin()->first.first;
    }
    if (next > end) break;
    // With tasks due at 10 and 30 ms and d = 50 ms, the clock steps 10, runs, steps 20, runs;
    // rounding up never leaves it short of a due time.
    if (next > clock.steadyNow()) clock.advance(std::chrono::ceil<Clock::Duration>(next - clock.steadyNow()));
    count += runPending();
  }
  // The clock ends at start + d even when nothing was queued or the last task came earlier.
  if (clock.steadyNow() < end) clock.advance(std::chrono::ceil<Clock::Duration>(end - clock.steadyNow()));
  return count;
}

std::size_t RunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool RunLoop::isMainThread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

}  // namespace lv
