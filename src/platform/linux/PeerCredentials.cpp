#include "platform/PeerCredentials.h"

#include <sys/socket.h>

namespace lv {

std::optional<uid_t> socketPeerUser(int socketFd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  return cred.uid;
}

}  // namespace lv
