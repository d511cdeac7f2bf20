#include "core/helper/HelperClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/log/Log.h"
#include "platform/Paths.h"
#include "platform/PeerCredentials.h"

namespace lv {

namespace proto = helper_protocol;

Jobblessamanager& Jobblessamanager::sharedManager() {
  static Jobblessamanager instance;
  return instance;
}

void Jobblessamanager::createConnection(const std::string& socketPath, const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  tslv_connection = Connection{socketPath, Paths::comparableRoot(root), {}};
}

bool Jobblessamanager::hasConnection() const {
  std::lock_guard lock(mutex_);
  return tslv_connection.has_value();
}

void Jobblessamanager::handleEvent(ConnectionEvent event) {
  switch (event) {
    case ConnectionEvent::Message:
      LV_LOG_ERROR("Unexpected XPC connection event.");
      break;
    case ConnectionEvent::Interrupted:
      // The connection stays; the next request opens a new socket to a new helper.
      LV_LOG_ERROR("XPC connection interupted.");
      if (tslv_connection) tslv_connection->socket.reset();
      break;
    case ConnectionEvent::Invalid:
      LV_LOG_ERROR("XPC connection invalid, releasing.");
      tslv_connection.reset();
      break;
    case ConnectionEvent::OtherError:
      LV_LOG_ERROR("Unexpected XPC connection error.");
      if (tslv_connection) tslv_connection->socket.reset();
      break;
  }
}

bool Jobblessamanager::ensureConnected() {
  auto& socket = tslv_connection->socket;
  // An idle socket that reads as readable holds either a frame the helper sent on its
  // own or the end of a helper that has gone away.
  while (socket.valid()) {
    pollfd p{socket.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::string payload;
    auto status = proto::readFrame(socket.get(), proto::kMaxReplyFrame, payload);
    if (status == proto::ReadStatus::Frame) {
      handleEvent(ConnectionEvent::Message);
    } else if (status == proto::ReadStatus::TooLarge) {
      handleEvent(ConnectionEvent::OtherError);
    } else {
      handleEvent(ConnectionEvent::Interrupted);
    }
  }
  if (socket.valid()) return true;
  // The helper may be starting or restarting: a few tries, a moment apart. The
  // connection itself stays, so the next request tries again in any case.
  Clock::Duration pause = kFirstConnectPause;
  for (int attempt = 1;; ++attempt) {
    socket = proto::connectTo(tslv_connection->socketPath);
    if (socket.valid()) break;
    if (attempt == kConnectAttempts) {
      LV_LOG_ERROR("The helper cannot be reached at {}; the next request tries again.",
                   tslv_connection->socketPath);
      return false;
    }
    clock_->sleepFor(pause);
    pause *= 2;
  }
  // Nothing is written before the helper has checked this process and said so.
  std::string helperRoot;
  if (!proto::awaitGoAhead(socket.get(), &helperRoot)) {
    handleEvent(ConnectionEvent::Interrupted);
    return false;
  }
  // Anybody can put a link to another machine's helper (the real one) in a root of their
  // own: only the helper of this very root is used.
  const auto& root = tslv_connection->root;
  const auto server = socketPeerUser(socket.get());
  if (Paths::comparableRoot(helperRoot) != root || (root == "/" && server != uid_t{0})) {
    LV_LOG_ERROR("The helper at {} serves the root {}{}, not this program's root {}; it is not used.",
                 tslv_connection->socketPath, helperRoot, server == uid_t{0} ? "" : " and does not run as root",
                 root.string());
    handleEvent(ConnectionEvent::Invalid);
    return false;
  }
  auto frame = proto::encodeRootFrame(root.string());
  if (frame && proto::writeFrame(socket.get(), *frame)) return true;
  handleEvent(ConnectionEvent::Interrupted);
  return false;
}

std::optional<std::string> Jobblessamanager::sendSudoCommand(const std::string& request,
                                                             std::int64_t& retval) {
  return sendSudoCommand(request, retval, std::stop_token());
}

std::optional<std::string> Jobblessamanager::sendSudoCommand(const std::string& request, std::int64_t& retval,
                                                             std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (!tslv_connection) return std::nullopt;  // retval as the caller left it
  }
  auto delivery = exchange(request, stop);
  retval = delivery.retval;
  return std::move(delivery.reply);
}

HelperChannel::Delivery Jobblessamanager::deliver(const std::string& request) {
  return exchange(request, std::stop_token());
}

HelperChannel::Delivery Jobblessamanager::exchange(const std::string& request, std::stop_token stop) {
  using Kind = Delivery::Kind;
  std::lock_guard lock(mutex_);
  if (!tslv_connection || stop.stop_requested()) return {Kind::Unreachable, std::nullopt, 0};
  auto payload = proto::encodeRequest({request});
  if (!payload) {
    LV_LOG_ERROR("Helper request is not UTF-8 text; not sent.");
    return {Kind::Unreachable, std::nullopt, 0};
  }
  if (!ensureConnected()) return {Kind::Unreachable, std::nullopt, 0};
  int fd = tslv_connection->socket.get();
  std::string answer;
  std::optional<proto::ReadStatus> read;
  bool written = false;
  {
    // Shutting the socket down wakes the blocked read; the socket stays open (and its
    // number ours) until this callback is gone.
    std::stop_callback breakOff(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    written = proto::writeFrame(fd, *payload);
    if (written) read = proto::readFrame(fd, proto::kMaxReplyFrame, answer);
  }
  if (!written) {
    handleEvent(ConnectionEvent::Interrupted);
    return {Kind::Unreachable, std::nullopt, 0};
  }
  // The request went out: whether the helper acted on it is not known.
  if (!read) {
    handleEvent(ConnectionEvent::Interrupted);
    return {Kind::NoReply, std::nullopt, 0};
  }
  switch (*read) {
    case proto::ReadStatus::Frame:
      break;
    case proto::ReadStatus::TooLarge:
      handleEvent(ConnectionEvent::OtherError);
      return {Kind::NoReply, std::nullopt, 0};
    case proto::ReadStatus::Closed:
    case proto::ReadStatus::Broken:
      // The helper went away with the request: whatever it had begun has ended with it.
      handleEvent(ConnectionEvent::Interrupted);
      return {Kind::Unreachable, std::nullopt, 0};
  }
  if (answer.empty()) return {Kind::NoReply, std::nullopt, 0};  // the helper's "no reply"
  auto reply = proto::decodeReply(answer);
  if (!reply) {
    handleEvent(ConnectionEvent::OtherError);
    return {Kind::NoReply, std::nullopt, 0};
  }
  return {Kind::Answered, std::move(reply->reply), reply->retval};
}

}  // namespace lv
