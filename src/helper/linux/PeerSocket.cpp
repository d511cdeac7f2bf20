/*
 * Moves length-prefixed frames over a Unix socket and checks who sent each one. Once
 * passSenderCredentials has enabled it, every received message carries credentials, plus a pidfd
 * where the kernel offers one. receiveSome reads one chunk and its sender; receiveFrame reads a
 * 4-byte big-endian length and then the payload, and requires every chunk to carry the same
 * sender. Each frame's waits share one deadline and end early when stopFd_ becomes readable.
 * sendFrame writes without blocking and waits for room only until its timeout.
 */
#include "helper/PeerSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/linux/ProcCodeVerifier.h"  // pidfdInode

#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76  // Linux 6.5
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace lv::helper {

namespace proto = helper_protocol;
using Clock = std::chrono::steady_clock;

bool PeerSocket::passSenderCredentials(int socket) {
  const int on = 1;
  // Without pidfds the pid in the credentials is enough, as long as the connecting
  // process is alive (PeerIdentity::sent).
  (void)::setsockopt(socket, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
  // Only SO_PASSCRED decides the result; a failed SO_PASSPIDFD is ignored.
  return ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

PeerSocket::Wait PeerSocket::waitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    // Rounded up, so a deadline 0.4 ms away still waits 1 ms; one that has passed polls once with
    // a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fds[2] = {{socket_.get(), events, 0}, {stopFd_, POLLIN, 0}};
    int ready = ::poll(fds, stopFd_ >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    // Stopping is checked first, so it wins even when data is waiting.
    if (ready > 0 && fds[1].revents != 0) return Wait::Stopping;
    if (ready > 0 && fds[0].revents != 0) return Wait::Ready;
    // A poll error other than EINTR is passed on as Ready, so the next recvmsg or send reports the
    // actual failure.
    if (ready < 0) return Wait::Ready;  // let the read or write report the error
    return Wait::TimedOut;
  }
}

ssize_t PeerSocket::receiveSome(char* data, std::size_t size, FrameSender& sender, bool& hasSender) {
  // Room for the credentials, a pidfd and a few descriptors a peer may push at us.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                                CMSG_SPACE(16 * sizeof(int))];
  iovec iov{data, size};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // Non-blocking: -2 below means nothing can be read yet, and the caller waits again.
    // MSG_CMSG_CLOEXEC keeps received descriptors from passing into started tools.
    n = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
  // The sender is reset only after a successful receive.
  hasSender = false;
  sender = {};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    const std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
    if (c->cmsg_type == SCM_CREDENTIALS && bytes >= sizeof(ucred)) {
      ucred cred;
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      sender.pid = cred.pid;
      sender.uid = cred.uid;
      // A pid of 0 in the credentials counts as no sender.
      hasSender = cred.pid > 0;
    } else if (c->cmsg_type == SCM_PIDFD && bytes >= sizeof(int)) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      // Owned here, so the pidfd is closed once its inode is taken; only the inode is kept.
      proto::FileDescriptor pidfd(fd);
      sender.pidInode = pidfdInode(pidfd.get());
    } else if (c->cmsg_type == SCM_RIGHTS) {
      // Descriptors nobody asked for are closed at once.
      for (std::size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i, sizeof fd);
        ::close(fd);
      }
    }
  }
  return n;
}

PeerSocket::Receive PeerSocket::receiveFrame(std::size_t maxPayload, std::chrono::milliseconds idle,
                                             std::string& payload, FrameSender& sender) {
  // One deadline covers the header and the payload together, not each read.
  const auto deadline = Clock::now() + idle;
  bool first = true;
  // Reads exactly `size` bytes; every chunk must come from the frame's first sender.
  auto fill = [&](char* data, std::size_t size, bool frameStarted) -> std::optional<Receive> {
    std::size_t done = 0;
    while (done < size) {
      switch (waitFor(POLLIN, deadline)) {
        case Wait::Stopping:
          return Receive::Stopping;
        case Wait::TimedOut:
          return Receive::Idle;
        case Wait::Ready:
          break;
      }
      FrameSender chunkSender;
      bool hasSender = false;
      ssize_t n = receiveSome(data + done, size - done, chunkSender, hasSender);
      if (n == -2) continue;
      if (n < 0) return Receive::Broken;
      // End of file before any byte of a frame is a clean close; inside a frame it is a broken
      // connection.
      if (n == 0) return (frameStarted || done > 0) ? Receive::Broken : Receive::Closed;
      if (!hasSender) return Receive::NoSender;
      // first is shared by both fill calls, so payload chunks are compared with the header's
      // sender.
      if (first) {
        sender = chunkSender;
        first = false;
      } else if (!(chunkSender == sender)) {
        return Receive::MixedSenders;
      }
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  };
  char header[4];
  if (auto status = fill(header, sizeof header, false)) return *status;
  const auto* h = reinterpret_cast<const unsigned char*>(header);
  // For example, the header bytes 00 00 01 00 give a length of 256.
  const std::uint32_t length = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                               (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
  // Checked before allocating, so a peer cannot make the helper reserve more than maxPayload.
  if (length > maxPayload) return Receive::TooLarge;
  payload.assign(length, '\0');
  // An empty payload needs no read; the sender stays the one from the header.
  if (length == 0) return Receive::Frame;
  if (auto status = fill(payload.data(), length, true)) return *status;
  return Receive::Frame;
}

PeerSocket::Send PeerSocket::sendFrame(std::string_view payload, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto header = proto::frameHeader(payload.size());
  auto sendAll = [&](const char* data, std::size_t size) -> Send {
    while (size > 0) {
      ssize_t n = ::send(socket_.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      // Any error other than would-block, such as EPIPE (raised without SIGPIPE because of
      // MSG_NOSIGNAL), means the peer is gone.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Send::Gone;
      // A client that stops reading holds the helper only this long.
      switch (waitFor(POLLOUT, deadline)) {
        case Wait::Stopping:
          return Send::Stopping;
        case Wait::TimedOut:
          return Send::TimedOut;
        case Wait::Ready:
          break;
      }
    }
    return Send::Sent;
  };
  // A small frame goes out in one piece: one call, and one wake-up of the client.
  constexpr std::size_t kOnePiece = 16384;
  // For example, a 100-byte payload goes out as one 104-byte buffer.
  if (payload.size() <= kOnePiece) {
    char frame[4 + kOnePiece];
    std::memcpy(frame, header.data(), header.size());
    if (!payload.empty()) std::memcpy(frame + header.size(), payload.data(), payload.size());
    return sendAll(frame, header.size() + payload.size());
  }
  // A larger payload is sent as the header and then the payload, both under the same deadline.
  if (auto sent = sendAll(header.data(), header.size()); sent != Send::Sent) return sent;
  return sendAll(payload.data(), payload.size());
}

bool PeerSocket::hasWaitingBytes() const {
  char probe;
  // True only when at least one byte is waiting; a closed socket, an error or an empty socket all
  // give false.
  return ::recv(socket_.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void PeerSocket::shutdown(int how) { ::shutdown(socket_.get(), how); }

}  // namespace lv::helper
