#pragma once
#include <cstdint>
#include <memory>

#include "platform/MainQueue.h"

class QObject;

namespace lv {

// The main queue of the Qt agent: tasks run on the Qt event loop of the GUI thread.
// Create and destroy it on the GUI thread, while the QApplication exists; any thread may
// post to it.
// Tasks still pending when the queue goes away are dropped.
class QtMainQueue final : public MainQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;
  void post(Task task) override;
  void postDelayed(std::int32_t ms, Task task) override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace lv
