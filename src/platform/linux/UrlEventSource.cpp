/*
 * Receives URLs handed over a Unix socket by processes of the same user. listenForUrls binds the
 * socket under a private umask, replacing a stale socket that nobody answers, and starts
 * SocketUrlEventSource. Its thread accepts each connection, checks the peer's uid and reads one
 * URL within a time limit. It acknowledges the URL, then passes it to the handler or queues it
 * until setHandler. A pipe wakes that thread when stop is called. agentUrlSocket picks the path:
 * the user's temporary folder, or else a private per-uid folder under /tmp.
 */
#include "platform/UrlEventSource.h"

#include "platform/UrlHandOff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/UrlSocketRead.h"

namespace lv {
namespace {

constexpr auto kUrlReadTime = std::chrono::milliseconds(1000);

bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // sun_path must hold the path plus its terminating NUL, so a path of sizeof sun_path bytes or
  // more is refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

int connectTo(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a hung-up peer into an EPIPE failure instead of SIGPIPE. A partial send
// continues from where it stopped.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class SocketUrlEventSource final : public UrlEventSource {
 public:
  SocketUrlEventSource(int listenFd, std::filesystem::path path)
      : listenFd_(listenFd), path_(std::move(path)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketUrlEventSource() override { stop(); }

  void setHandler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    // URLs that arrived before the handler was there are delivered now, in order.
    for (auto& url : early_) handler_(url);
    early_.clear();
  }

  void stop() override {
    // exchange makes stop run only once, so the destructor does nothing after an explicit stop.
    if (stopped_.exchange(true)) return;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // Checking stopped_ as well means a connection that arrives alongside a stop request is not
      // served.
      if (n < 0 || (fds[1].revents & POLLIN) || stopped_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only the same user may hand us URLs.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      // The read is bounded by kUrlReadTime, so a silent client cannot hold the single serving
      // thread for long.
      const auto handed = readHandedOffUrl(fd, kUrlReadTime);
      const bool ok = handed.has_value();
      const std::string url = handed.value_or("");
      // An empty connection is another agent probing whether we are alive.
      if (ok && !url.empty()) writeAll(fd, "ok", 2);
      ::close(fd);
      // Delivery happens after the connection is closed, so the sender gets its acknowledgement
      // without waiting on the handler.
      if (ok && !url.empty()) deliver(url);
    }
  }

  void deliver(const std::string& url) {
    std::lock_guard lock(mutex_);
    if (handler_)
      handler_(url);
    else
      early_.push_back(url);
  }

  int listenFd_;
  std::filesystem::path path_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  Handler handler_;
  std::vector<std::string> early_;
  std::thread thread_;
};

}  // namespace

std::optional<std::filesystem::path> agentUrlSocket(const Paths& paths, std::vector<std::string>* refusals) {
  std::string refusal;
  // Records the refusal from the last attempt, if there was one, and clears it for the next
  // attempt.
  auto note = [&] {
    if (refusals != nullptr && !refusal.empty()) refusals->push_back(refusal);
    refusal.clear();
  };
  if (auto temporary = paths.userTemporary(&refusal)) return *temporary / kAgentSocketName;
  note();
  // No console user, or no usable folder of its own: one socket per uid under the root.
  const auto folder = paths.resolve("/tmp") / agentUidFolderName(::getuid());
  if (auto own = Paths::privateFolder(folder, ::getuid(), &refusal)) return *own / kAgentSocketName;
  note();
  return std::nullopt;
}

std::unique_ptr<UrlEventSource> listenForUrls(const std::filesystem::path& socketPath) {
  std::error_code ec;
  std::filesystem::create_directories(socketPath.parent_path(), ec);
  sockaddr_un addr;
  if (!fillAddress(socketPath, addr)) return nullptr;
  // At most two tries are made. The second follows removal of a stale socket, and if the address
  // is still in use after that, the function gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // umask is process-wide, so 0077 is set only around bind, making the created socket file
    // owner-only.
    mode_t old = ::umask(0077);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc == 0 && ::listen(fd, 16) == 0) return std::make_unique<SocketUrlEventSource>(fd, socketPath);
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return nullptr;
    // Someone answers: another agent runs. Nobody answers: a stale socket, replace it.
    int probe = connectTo(socketPath);
    if (probe >= 0) {
      ::close(probe);
      return nullptr;
    }
    std::filesystem::remove(socketPath, ec);
  }
  return nullptr;
}

}  // namespace lv
