#include "platform/linux/UrlSocketRead.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace lv {

std::optional<std::string> readHandedOffUrl(int fd, std::chrono::milliseconds within) {
  std::string url;
  char buf[4096];
  // A client that writes slowly, or never, must not hold up the hand-offs after it:
  // the whole URL comes within a short time or not at all.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int r = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (r <= 0) return std::nullopt;
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return url;
    url.append(buf, static_cast<std::size_t>(got));
    if (url.size() > kMaxUrlBytes) return std::nullopt;
  }
}

}  // namespace lv
