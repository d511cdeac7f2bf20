/*
 * A single worker thread, started in the constructor, takes tasks from a mutex-guarded deque in
 * order and runs each one with the lock released. Group tasks raise a counter at submission and
 * lower it through leaveGroup when they return. Notifies wait in a separate list and move onto the
 * task deque when that count reaches zero, or go straight there if it already is zero. drain waits
 * on a second condition variable, which fires when the deque is empty and nothing is running.
 */
#include "BackgroundQueue.h"

#include <cstdio>
#include <exception>

namespace lv {

BackgroundQueue::BackgroundQueue(std::string label)
    : label_(std::move(label)), thread_([this] { worker(); }) {}

BackgroundQueue::~BackgroundQueue() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so the worker's wait predicate cannot miss it. The worker
    // still runs every queued task before it leaves.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundQueue::async(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void BackgroundQueue::groupAsync(Task task) {
  {
    std::lock_guard lock(mutex_);
    // The group counts the task from submission, so a notify registered right after
    // waits for it.
    ++groupCount_;
    tasks_.push_back([this, task = std::move(task)] {
      struct Leave {
        BackgroundQueue* queue;
        // Leave's destructor runs even when the task throws, so the group count falls either way.
        ~Leave() { queue->leaveGroup(); }
      } leave{this};
      // A null task is still counted and released, so it only delays the notifies.
      if (task) task();
    });
  }
  cv_.notify_all();
}

void BackgroundQueue::groupNotify(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    if (groupCount_ == 0)
      tasks_.push_back(std::move(task));
    else
      notifies_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void BackgroundQueue::leaveGroup() {
  std::lock_guard lock(mutex_);
  // Only the last group task to return releases the notifies, and they queue behind whatever is
  // already waiting.
  if (--groupCount_ > 0) return;
  for (auto& notify : notifies_) tasks_.push_back(std::move(notify));
  notifies_.clear();
}

void BackgroundQueue::drain() {
  // Waiting on our own thread would never end.
  if (isCurrent()) return;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

bool BackgroundQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void BackgroundQueue::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    if (tasks_.empty()) break;  // stopping, and everything queued has run
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      // Tasks catch at their own edge; this only keeps the queue alive.
      std::fprintf(stderr, "%s: task ended by exception: %s\n", label_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: task ended by unknown exception\n", label_.c_str());
    }
    // The task, and what it captured, is destroyed before the lock is taken again, so those
    // destructors may submit to this queue without deadlocking on the non-recursive mutex.
    task = nullptr;
    lock.lock();
    running_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

int OperationCounter::increment() { return value_.fetch_add(1) + 1; }

int OperationCounter::decrementIfPositive() {
  int current = value_.load();
  // On failure compare_exchange_weak reloads current. The loop stops at zero, so a counter at 0
  // stays 0 and returns 0.
  while (current > 0 && !value_.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : current;
}

int OperationCounter::value() const { return value_.load(); }

}  // namespace lv
