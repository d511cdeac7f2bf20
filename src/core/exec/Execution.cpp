#include "core/exec/Execution.h"

#include "core/log/Log.h"

namespace lv {

Executor::Executor(MainQueue& mainQueue, BackgroundQueue& backgroundQueue)
    : main_(mainQueue), background_(backgroundQueue) {}

void Executor::executeInMainThread(Task task) { main_.post(std::move(task)); }

void Executor::executeInBackground(Task task, bool increaseOprtaionCount) {
  // The step is still in the group when the notify below is registered, so the
  // completion is queued only after the step has queued the task itself.
  background_.groupAsync([this, increaseOprtaionCount, task = std::move(task)]() mutable {
    if (increaseOprtaionCount) {
      LV_LOG_INFO("An operation added in queue: {}", counter_.value());
      counter_.increment();
    }
    background_.async(std::move(task));
  });
  background_.groupNotify([this, increaseOprtaionCount] {
    if (increaseOprtaionCount && counter_.value() >= 1) counter_.decrementIfPositive();
  });
}

void Executor::delayForMs(std::int32_t ms, Task task) { main_.postDelayed(ms, std::move(task)); }

}  // namespace lv
