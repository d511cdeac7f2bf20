#pragma once
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

namespace lv {

// Removes installation files. The name of a large file goes at once, but the file system
// gives back its pages and blocks only when its last descriptor closes; that close runs on a
// thread of its own, so deleting a 256 MiB download costs the caller an unlink.
class FileRemover {
 public:
  FileRemover() = default;
  ~FileRemover();  // waits for every release still running
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;

  // Removes `path` recursively and forcefully: a link is removed itself, never followed, and
  // a missing path is no error.
  void removeAll(const std::filesystem::path& path);

 private:
  // Closes the last descriptor of an unlinked file on a thread of its own.
  void release(int fd);

  std::mutex mutex_;
  std::vector<std::future<void>> releases_;
};

}  // namespace lv
