#pragma once
#include <sys/types.h>

#include <optional>

namespace lv {

// The user of the process at the other end of a connected local socket, as the kernel
// recorded it when the socket was made (for a listening socket: whoever made the
// listener). Nothing when the kernel does not say.
std::optional<uid_t> socketPeerUser(int socketFd);

}  // namespace lv
