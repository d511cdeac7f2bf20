#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace lv::linux_proc {

// A NUL-separated /proc file (cmdline, environ) as its entries; nothing when unreadable.
// Header-only: the URL hand-off takes it without the rest of the platform.
inline std::vector<std::string> procStrings(const std::string& path) {
  std::vector<std::string> entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest = data;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    entries.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace lv::linux_proc
