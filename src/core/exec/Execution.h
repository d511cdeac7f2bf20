#pragma once
#include <cstdint>

#include "platform/BackgroundQueue.h"
#include "platform/MainQueue.h"

namespace lv {

// The agent's execution helpers: the main thread, the one serial background queue and
// the operation counter that drives the busy indication.
// The queues and the Executor must outlive every task handed to it.
class Executor {
 public:
  Executor(MainQueue& mainQueue, BackgroundQueue& backgroundQueue);

  // Runs the task asynchronously on the main thread.
  void executeInMainThread(Task task);
  // Runs the task on the background queue; a counted task raises the operation counter
  // just before it starts and lowers it once it has returned.
  void executeInBackground(Task task, bool increaseOprtaionCount);
  // Runs the task on the main thread after `ms` milliseconds.
  void delayForMs(std::int32_t ms, Task task);

  int numberOfOperationsInQueue() const { return counter_.value(); }
  // The pre-deploy checks adjust the counter around their own work by the same rule.
  OperationCounter& operationCounter() { return counter_; }

  MainQueue& mainQueue() { return main_; }
  BackgroundQueue& backgroundQueue() { return background_; }

 private:
  MainQueue& main_;
  BackgroundQueue& background_;
  OperationCounter counter_;
};

}  // namespace lv
