#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lv::helper_protocol {

// The agent and the root helper talk over a Unix stream socket. Each message is one
// frame: a 4-byte big-endian length followed by that many bytes of a JSON object.
//
//   request frame  {"request": "<command document or shell command line>"}
//   reply frame    {"reply": "<text>", "retval": <int64>}
//   empty frame    (length 0, sent by the helper only) "no reply": the helper took the
//                  request and has no answer for it (downloads it started on its own,
//                  unknown commands, documents that are not commands). The agent's
//                  synchronous call ends on it with nothing, so it never waits for an
//                  answer that will not come.
//
// The helper checks the connecting process before it reads anything and then sends the
// go-ahead frame; the client writes only after it. A frame that was already waiting when
// the go-ahead went out was written before the check and ends the connection, so a
// process cannot write as something else and then exec an allowed client.
//
//   go-ahead frame {"go-ahead":true,"root":"<the helper's root>"}
//
// Client and helper serve one root. The client refuses a helper whose go-ahead names
// another root than its own; its first frame then states its root, and the helper closes
// a connection whose stated root (or the root its command line names) is not the helper's.
//
//   root frame     {"root":"<the client's root>"}
//
// A sender the helper refuses gets no frame at all: the helper closes the connection,
// which also ends the agent's wait at once.
//
// Frames are bounded so that a peer cannot make the other side allocate without limit,
// and JSON nesting is bounded before anything is parsed.
inline constexpr std::size_t kMaxRequestFrame = 1u << 20;   // 1 MiB of request text
inline constexpr std::size_t kMaxReplyFrame = 64u << 20;    // shell output can be large
inline constexpr std::size_t kMaxJsonDepth = 64;
// A go-ahead or root frame: a path of at most PATH_MAX in JSON quoting.
inline constexpr std::size_t kMaxRootFrame = 6u << 10;

inline constexpr const char* kHelperLabel = "com.lv.uk.VaneHelper";
// Where the installer puts the helper and its job, read back by the agent's version check.
inline constexpr const char* kInstalledHelperPath = "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper";
inline constexpr const char* kInstalledJobPath = "/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist";

struct HelperRequest {
  std::string request;
};

struct HelperReply {
  std::string reply;
  std::int64_t retval = 0;
};

// The go-ahead naming the helper's root, and the client's root frame; the decoders accept
// exactly those keys and give the root.
std::optional<std::string> encodeGoAhead(const std::string& root);
std::optional<std::string> decodeGoAhead(std::string_view payload);
std::optional<std::string> encodeRootFrame(const std::string& root);
std::optional<std::string> decodeRootFrame(std::string_view payload);

// Payloads (the bytes after the length). Encoding fails on text that is not UTF-8.
std::optional<std::string> encodeRequest(const HelperRequest& request);
std::optional<std::string> encodeReply(const HelperReply& reply);
// Decoding accepts exactly the keys above with their types, nothing else, and nothing
// nested deeper than kMaxJsonDepth.
std::optional<HelperRequest> decodeRequest(std::string_view payload);
std::optional<HelperReply> decodeReply(std::string_view payload);

// Whether no array or object in the JSON text lies deeper than `maxDepth`; a linear scan
// that allocates nothing, run before a parser sees the text.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth);

// Blocking frame I/O on a connected stream socket.
enum class ReadStatus {
  Frame,     // payload holds the frame (possibly empty)
  Closed,    // orderly end of stream before a new frame began
  TooLarge,  // announced length over the limit; the stream cannot be resynchronised
  Broken,    // read error or end of stream inside a frame
};
ReadStatus readFrame(int fd, std::size_t maxPayload, std::string& payload);
// Writes one whole frame; false when the peer is gone. Never raises SIGPIPE.
bool writeFrame(int fd, std::string_view payload);
// The 4-byte length that starts a frame.
std::array<char, 4> frameHeader(std::size_t length);

// Owns one file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Connects to the helper's socket; invalid descriptor on failure (errno kept).
FileDescriptor connectTo(const std::string& socketPath);
// Waits for the go-ahead frame on a new connection; false when the helper refused the
// client (closed) or sent something else. `helperRoot` receives the root it serves.
bool awaitGoAhead(int fd, std::string* helperRoot = nullptr);
// Waits for the go-ahead and answers it with the client's root frame (what a client does
// first on a new connection); false as above, or when the frame cannot be sent.
bool greet(int fd, const std::string& clientRoot, std::string* helperRoot = nullptr);

}  // namespace lv::helper_protocol
