/*
 * A single thread works through a queue of jobs, one at a time. submit appends a job under mutex_
 * and signals wake_. loop takes jobs off the front and runs them with the lock released. stop sets
 * stopping_ and joins the thread. A job ends through run, through fail when run throws, or through
 * abandon when it is refused or still queued at stop. guarded wraps each of these callbacks, so an
 * exception is logged and never leaves the worker.
 */
#include "helper/InstallationWorker.h"

#include <exception>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv::helper {
namespace {

// False when the step threw.
bool guarded(const std::function<void()>& step) {
  if (!step) return true;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught in a download or installation. Reason: {} Trace: {}", e.what(), stackTrace());
  } catch (...) {
    LV_LOG_ERROR("Unknown exception caught in a download or installation.");
  }
  return false;
}

}  // namespace

// thread_ is declared after the mutex, queue and flags, so they are all constructed before loop
// starts.
InstallationWorker::InstallationWorker() : thread_([this] { loop(); }) {}

InstallationWorker::~InstallationWorker() { stop(); }

bool InstallationWorker::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  // The job was not moved in this branch, so its abandon is still intact. It runs outside the
  // lock, so it may take locks of its own.
  guarded(job.abandon);
  return false;
}

void InstallationWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void InstallationWorker::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void InstallationWorker::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Stopping wins over waiting jobs: the loop leaves even when the queue is not empty, and those
    // jobs are abandoned below.
    if (stopping_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    // A job that threw still ends its client's wait with a final status.
    if (!guarded(job.run)) guarded(job.fail);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  std::deque<Job> left;
  left.swap(jobs_);
  lock.unlock();
  for (auto& job : left) guarded(job.abandon);
  lock.lock();
  idle_.notify_all();
}

}  // namespace lv::helper
