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
  socket = proto::connectTo(tslv_connection->socketPath);
  if (!socket.valid()) {
    // Nobody serves the helper's socket: the helper is not installed or not running.
    handleEvent(ConnectionEvent::Invalid);
    return false;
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
  std::lock_guard lock(mutex_);
  if (!tslv_connection) return std::nullopt;
  if (stop.stop_requested()) {
    retval = 0;
    return std::nullopt;
  }
  auto payload = proto::encodeRequest({request});
  if (!payload) {
    LV_LOG_ERROR("Helper request is not UTF-8 text; not sent.");
    return std::nullopt;
  }
  if (!ensureConnected()) {
    retval = 0;
    return std::nullopt;
  }
  int fd = tslv_connection->socket.get();
  std::string answer;
  std::optional<proto::ReadStatus> read;
  {
    // Shutting the socket down wakes the blocked read; the socket stays open (and its
    // number ours) until this callback is gone.
    std::stop_callback breakOff(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
    if (proto::writeFrame(fd, *payload)) read = proto::readFrame(fd, proto::kMaxReplyFrame, answer);
  }
  if (!read) {
    handleEvent(ConnectionEvent::Interrupted);
    retval = 0;
    return std::nullopt;
  }
  switch (*read) {
    case proto::ReadStatus::Frame:
      break;
    case proto::ReadStatus::TooLarge:
      handleEvent(ConnectionEvent::OtherError);
      retval = 0;
      return std::nullopt;
    case proto::ReadStatus::Closed:
    case proto::ReadStatus::Broken:
      handleEvent(ConnectionEvent::Interrupted);
      retval = 0;
      return std::nullopt;
  }
  if (answer.empty()) {  // the helper's "no reply": no text, and retval 0 as it is absent
    retval = 0;
    return std::nullopt;
  }
  auto reply = proto::decodeReply(answer);
  if (!reply) {
    handleEvent(ConnectionEvent::OtherError);
    retval = 0;
    return std::nullopt;
  }
  retval = reply->retval;
  return std::move(reply->reply);
}

}  // namespace lv
