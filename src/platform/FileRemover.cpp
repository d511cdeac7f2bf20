#include "platform/FileRemover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace lv {
namespace {

// Below this, releasing the space costs less than a thread would.
constexpr off_t kReleaseBesideFrom = off_t{1} << 20;

}  // namespace

FileRemover::~FileRemover() {
  std::lock_guard lock(mutex_);
  for (auto& release : releases_) release.wait();
}

void FileRemover::removeAll(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kReleaseBesideFrom) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened{};
    // The file looked at, and still at its name, is the one unlinked.
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        ::unlink(path.c_str()) == 0) {
      release(fd);
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void FileRemover::release(int fd) {
  std::lock_guard lock(mutex_);
  std::erase_if(releases_, [](const std::future<void>& release) {
    return release.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  try {
    releases_.push_back(std::async(std::launch::async, [fd] { ::close(fd); }));
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to spare: the space is given back here
  }
}

}  // namespace lv
