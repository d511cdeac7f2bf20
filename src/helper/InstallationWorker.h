#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lv::helper {

// Runs the helper's downloads and installations one after another on a thread of their
// own, so a connection's thread answers at once. stop() cancels the running download,
// lets the running installation finish, tells each job still queued that it will not run,
// and waits for the thread.
class InstallationWorker {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> abandon;  // the job will never run: leave its status final
    std::function<void()> fail;     // the job threw: leave its status final
  };

  InstallationWorker();
  ~InstallationWorker();
  InstallationWorker(const InstallationWorker&) = delete;
  InstallationWorker& operator=(const InstallationWorker&) = delete;

  // False when stopping (the job is abandoned at once).
  bool submit(Job job);
  void stop();
  // Set once stop() has begun; downloads watch it.
  const std::atomic<bool>& stopping() const { return stopping_; }
  // Blocks until nothing is queued or running (tests and the benchmark).
  void waitUntilIdle();

 private:
  void loop();

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace lv::helper
