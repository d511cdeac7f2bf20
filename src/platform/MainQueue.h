#pragma once
#include <cstdint>
#include <functional>

namespace lv {

using Task = std::function<void()>;

// The UI thread's queue: every change of a window, menu or icon runs here.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs the task asynchronously on the main thread.
  virtual void post(Task task) = 0;
  // Runs the task on the main thread once `ms` milliseconds have passed on the queue's clock.
  virtual void postDelayed(std::int32_t ms, Task task) = 0;
};

}  // namespace lv
