#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lv {

// Writes a stream of bytes into a file on a thread of its own, in pieces of at least 1 MiB.
// A download handing its body over never waits for the disk (the server would wait for it),
// and the file is cached in large pages: installing from it then copies at about one and a
// half times the speed of pages filled a few kilobytes at a time.
class BackgroundFileWriter {
 public:
  static constexpr std::size_t kPiece = 1 << 20;

  explicit BackgroundFileWriter(int fd);
  ~BackgroundFileWriter();  // finishes, when finish() was not called
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Queues bytes in order; false once a write has failed, and after finish().
  bool append(std::string_view bytes);
  // Writes everything queued and stops the thread; false when any write failed.
  bool finish();
  // The errno of the first failed write, 0 when none failed.
  int error() const { return error_.load(); }

 private:
  void run();
  void write(std::string_view bytes);  // records the first failure in error_

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> free_;  // empty pieces, ready to be filled
  std::vector<std::string> full_;  // pieces waiting for the disk, oldest first
  std::string filling_;
  bool finishing_ = false;
  bool finished_ = false;  // appending after finish() is refused
  std::atomic<int> error_{0};
  std::thread thread_;
};

}  // namespace lv
