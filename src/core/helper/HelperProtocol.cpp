/*
 * The wire format between the agent and the privileged helper over a Unix stream socket: each
 * frame is a four-byte big-endian length followed by a JSON object. A connection opens with the
 * helper's go-ahead frame carrying its root, which the client answers with a root frame; after
 * that, each request frame gets a reply frame. Decoders accept only objects with exactly the
 * expected members and refuse text nested deeper than kMaxJsonDepth. FileDescriptor owns one
 * socket.
 */
#include "core/helper/HelperProtocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

namespace lv::helper_protocol {
namespace {

using nlohmann::json;

std::optional<json> parseObject(std::string_view payload) {
  // The depth scan runs first, so deeply nested input is refused before the parser sees it.
  if (!jsonDepthWithin(payload, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is not an object and is
  // therefore rejected.
  json value = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> dumpStrict(const json& value) {
  try {
    return value.dump();  // throws on text that is not UTF-8
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so the failure comes back
    // as false; partial sends continue from where they stopped.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::array<char, 4> frameHeader(std::size_t length) {
  // The length is written big-endian; for example, 300 gives the bytes 0, 0, 1 and 44.
  return {static_cast<char>((length >> 24) & 0xff), static_cast<char>((length >> 16) & 0xff),
          static_cast<char>((length >> 8) & 0xff), static_cast<char>(length & 0xff)};
}

namespace {

// Reads exactly `size` bytes; returns the count read before end of stream or error.
std::size_t readAll(int fd, char* data, std::size_t size, bool& failed) {
  std::size_t done = 0;
  failed = false;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // A zero read is end of stream: the loop stops short, and the caller compares the count with
    // the size it asked for.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::optional<std::string> encodeRequest(const HelperRequest& request) {
  return dumpStrict(json{{"request", request.request}});
}

std::optional<std::string> encodeReply(const HelperReply& reply) {
  return dumpStrict(json{{"reply", reply.reply}, {"retval", reply.retval}});
}

namespace {

std::optional<std::string> stringMember(std::string_view payload, std::size_t members, const char* name) {
  auto object = parseObject(payload);
  // The object must have exactly `members` members, and the named one must be a non-empty string.
  if (!object || object->size() != members) return std::nullopt;
  auto it = object->find(name);
  if (it == object->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> encodeGoAhead(const std::string& root) {
  return dumpStrict(json{{"go-ahead", true}, {"root", root}});
}

std::optional<std::string> decodeGoAhead(std::string_view payload) {
  auto object = parseObject(payload);
  if (!object) return std::nullopt;
  auto flag = object->find("go-ahead");
  // The flag must be the boolean true, and the only other member must be a non-empty string root.
  if (flag == object->end() || *flag != true) return std::nullopt;
  return stringMember(payload, 2, "root");
}

std::optional<std::string> encodeRootFrame(const std::string& root) { return dumpStrict(json{{"root", root}}); }

std::optional<std::string> decodeRootFrame(std::string_view payload) { return stringMember(payload, 1, "root"); }

std::optional<HelperRequest> decodeRequest(std::string_view payload) {
  auto object = parseObject(payload);
  if (!object || object->size() != 1) return std::nullopt;
  auto it = object->find("request");
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return HelperRequest{it->get<std::string>()};
}

std::optional<HelperReply> decodeReply(std::string_view payload) {
  auto object = parseObject(payload);
  if (!object || object->size() != 2) return std::nullopt;
  auto reply = object->find("reply");
  auto retval = object->find("retval");
  if (reply == object->end() || !reply->is_string()) return std::nullopt;
  if (retval == object->end() || !retval->is_number_integer()) return std::nullopt;
  // Values beyond int64 arrive as unsigned; they are not a valid retval.
  if (retval->is_number_unsigned() &&
      retval->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return HelperReply{reply->get<std::string>(), retval->get<std::int64_t>()};
}

ReadStatus readFrame(int fd, std::size_t maxPayload, std::string& payload) {
  unsigned char header[4];
  bool failed = false;
  std::size_t got = readAll(fd, reinterpret_cast<char*>(header), sizeof header, failed);
  if (failed) return ReadStatus::Broken;
  // No byte at all means the peer closed between frames; a header cut short counts as a broken
  // stream.
  if (got == 0) return ReadStatus::Closed;
  if (got < sizeof header) return ReadStatus::Broken;
  std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // The limit is checked before allocating, so a huge declared length costs no memory.
  if (length > maxPayload) return ReadStatus::TooLarge;
  payload.assign(length, '\0');
  // An empty payload is a valid frame; HelperClient treats it as the helper's no-reply.
  if (length == 0) return ReadStatus::Frame;
  got = readAll(fd, payload.data(), length, failed);
  if (failed || got < length) return ReadStatus::Broken;
  return ReadStatus::Frame;
}

bool writeFrame(int fd, std::string_view payload) {
  // The header holds 32 bits, so a longer payload cannot be framed.
  if (payload.size() > UINT32_MAX) return false;
  // Header and payload in one go for small frames; a large payload is not copied.
  const auto header = frameHeader(payload.size());
  if (payload.size() <= 4096) {
    // For example, a 100-byte payload goes out as one 104-byte send from this stack buffer.
    char frame[4 + 4096];
    std::memcpy(frame, header.data(), 4);
    std::memcpy(frame + 4, payload.data(), payload.size());
    return writeAll(fd, frame, 4 + payload.size());
  }
  return writeAll(fd, header.data(), 4) && writeAll(fd, payload.data(), payload.size());
}

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  // Counts bracket nesting outside strings and skips the character after a backslash inside one;
  // for example, [[1]] reaches depth 2. Brackets are not matched, and extra closers never take
  // depth below zero.
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

bool awaitGoAhead(int fd, std::string* helperRoot) {
  std::string payload;
  // The go-ahead must be the first frame and within kMaxRootFrame bytes; anything else, or a
  // malformed go-ahead, fails the handshake.
  if (readFrame(fd, kMaxRootFrame, payload) != ReadStatus::Frame) return false;
  auto root = decodeGoAhead(payload);
  if (!root) return false;
  if (helperRoot != nullptr) *helperRoot = std::move(*root);
  return true;
}

bool greet(int fd, const std::string& clientRoot, std::string* helperRoot) {
  // This is the client side of the handshake: it waits for the go-ahead, then sends this side's
  // root before any request.
  if (!awaitGoAhead(fd, helperRoot)) return false;
  auto frame = encodeRootFrame(clientRoot);
  return frame && writeFrame(fd, *frame);
}

FileDescriptor::~FileDescriptor() { reset(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

FileDescriptor connectTo(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for a terminating zero, so a path that fills it fails with ENAMETOOLONG;
  // the zeroed address supplies that zero.
  if (socketPath.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  int rc;
  do {
    // connect is retried after EINTR; any other failure returns an invalid descriptor, and fd
    // closes the socket when it goes.
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  return fd;
}

}  // namespace lv::helper_protocol
