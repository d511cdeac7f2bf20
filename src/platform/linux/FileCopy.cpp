/*
 * Copies everything from one descriptor's current position to its end onto another, returning
 * false on a hard read or write error.
 */
#include "platform/FileCopy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lv {

bool copyFileData(int in, int out) {
  // In the kernel where it can; through a buffer where it cannot.
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (true) {
    // Null offsets make the kernel use and advance each descriptor's own position; 1 GiB is only a
    // ceiling for one call.
    ssize_t n = kernelCopy ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) : -1;
    if (n < 0 && kernelCopy && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      kernelCopy = false;
      continue;
    }
    if (!kernelCopy) {
      buffer.resize(1 << 20);
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) return false;
        if (w > 0) done += w;
      }
    }
    // Zero means end of input, whichever of the two paths produced it.
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace lv
