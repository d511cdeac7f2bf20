// Bytes on the helper's socket: length-framed payloads read off a descriptor, each decoded
// as a request and a root frame (the helper's side) and as a reply and a go-ahead (the
// agent's side).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/helper/HelperProtocol.h"

namespace proto = lv::helper_protocol;

namespace {

void decodePayload(const std::string& payload) {
  if (const auto request = proto::decodeRequest(payload)) {
    // Decoded text is UTF-8, so it always encodes again, to the same message.
    const auto bytes = proto::encodeRequest(*request);
    LV_FUZZ_CHECK(bytes.has_value());
    const auto back = proto::decodeRequest(*bytes);
    LV_FUZZ_CHECK(back && back->request == request->request);
  }
  // The roots each side states on a new connection.
  if (const auto root = proto::decodeRootFrame(payload)) {
    const auto back = proto::decodeRootFrame(proto::encodeRootFrame(*root).value_or(""));
    LV_FUZZ_CHECK(back && *back == *root);
  }
  if (const auto root = proto::decodeGoAhead(payload)) {
    const auto back = proto::decodeGoAhead(proto::encodeGoAhead(*root).value_or(""));
    LV_FUZZ_CHECK(back && *back == *root);
  }
  if (const auto reply = proto::decodeReply(payload)) {
    const auto bytes = proto::encodeReply(*reply);
    LV_FUZZ_CHECK(bytes.has_value());
    const auto back = proto::decodeReply(*bytes);
    LV_FUZZ_CHECK(back && back->reply == reply->reply && back->retval == reply->retval);
  }
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  decodePayload(input);

  // The stream: a memory file holds any amount without a reader on the other end.
  static const int fd = ::memfd_create("helper-stream", MFD_CLOEXEC);
  LV_FUZZ_CHECK(fd >= 0);
  LV_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  LV_FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  LV_FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  std::string payload;
  for (;;) {
    // Small limit, so the fuzzer reaches the refusal as well as whole frames.
    const auto status = proto::readFrame(fd, 4096, payload);
    if (status != proto::ReadStatus::Frame) break;
    decodePayload(payload);
  }
  return 0;
}
