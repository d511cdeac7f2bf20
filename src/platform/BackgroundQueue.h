#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "MainQueue.h"

namespace lv {

// One serial queue with a dispatch group: tasks run one at a time in arrival order
// on a worker thread of their own.
class BackgroundQueue {
 public:
  explicit BackgroundQueue(std::string label);
  ~BackgroundQueue();  // finishes queued tasks, then joins
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  const std::string& label() const { return label_; }

  // Plain asynchronous submission.
  void async(Task task);
  // Submission through the dispatch group: the group counts the task until it returns.
  void groupAsync(Task task);
  // Runs `task` on this queue once the group is empty.
  void groupNotify(Task task);
  // Blocks until the queue has nothing left to run (tests).
  void drain();
  bool isCurrent() const;

 private:
  void worker();
  void leaveGroup();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  std::deque<Task> notifies_;
  int groupCount_ = 0;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The operation counter of counted background tasks: rises just before a counted task
// starts, falls once it has returned, never below 0.
class OperationCounter {
 public:
  int increment();            // returns the new value
  int decrementIfPositive();  // returns the new value
  int value() const;

 private:
  std::atomic<int> value_{0};
};

}  // namespace lv
