// The URL another launch hands to the running agent over the agent's socket: read to the
// peer's end of file within the time allowed, stripped of the portal scheme and taken as a
// portal request (Base64 of a sealed document). The input is the bytes the peer sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzSupport.h"
#include "core/crypto/AesCrypto.h"
#include "core/wire/PortalRequest.h"
#include "core/wire/PortalUrl.h"
#include "platform/linux/UrlSocketRead.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  LV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  // The peer writes what the socket's buffer takes at once, and the rest (an input larger
  // than the buffer) from its own thread. A signal to the fuzzer interrupts no write.
  const auto sendFrom = [&](std::size_t done, int flags) {
    while (done < size) {
      const ssize_t n = ::send(ends[1], data + done, size - done, MSG_NOSIGNAL | flags);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  };
  const std::size_t sent = sendFrom(0, MSG_DONTWAIT);
  std::thread peer;
  if (sent < size) {
    peer = std::thread([&, sent] {
      sendFrom(sent, 0);
      ::shutdown(ends[1], SHUT_WR);
    });
  } else {
    ::shutdown(ends[1], SHUT_WR);
  }
  const auto url = lv::readHandedOffUrl(ends[0], std::chrono::seconds(5));
  ::close(ends[0]);
  if (peer.joinable()) peer.join();
  ::close(ends[1]);
  // All of it arrives, in order, within the limit.
  LV_FUZZ_CHECK(url.has_value() == (size <= lv::kMaxUrlBytes));
  if (!url) return 0;
  LV_FUZZ_CHECK(*url == std::string_view(reinterpret_cast<const char*>(data), size));

  static const std::string password = lv::AesCrypto::seedPassword();
  const auto request = lv::trimTessarineProtocolPrefix(*url);
  if (const auto plain = lv::AesCrypto::decryptFromBase64(request, password)) (void)lv::PortalRequest::read(*plain);
  return 0;
}
