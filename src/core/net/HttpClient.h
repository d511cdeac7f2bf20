#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace lv {

// One HTTP exchange as the Hub client and the request service make it.
struct HttpRequest {
  std::string url;
  std::string method = "GET";       // "GET" or "POST"
  std::optional<std::string> body;  // POST: sent as application/x-www-form-urlencoded
  // Longest pause without progress (connecting, or between bytes of the reply).
  long timeoutSeconds = 60;
  // Longest time for the whole exchange, however steadily the bytes come.
  long deadlineSeconds = 60;
};

struct HttpResponse {
  std::optional<std::string> body;   // nothing when the exchange failed
  std::optional<std::string> error;  // transport-level failure, described
  long statusCode = 0;               // 0 when no response arrived
};

// Blocking HTTP on libcurl, on the calling thread. Server certificates are always verified
// against the system store plus the file named by LUMIVANE_EXTRA_CA_FILE (tests trust
// hubsim's CA that way); only http and https URLs are followed. Adds no header of its own.
// Every transfer goes through the proxy that proxyForTransfer() names for its URL.
class HttpClient {
 public:
  HttpClient() = delete;
  static HttpResponse send(const HttpRequest& request);
  // From now on every exchange of this process, and every redirect, uses https only
  // (the helper on the real machine: nothing root fetches can be altered on the way).
  static void requireHttps(bool only);

  struct DownloadResult {
    long statusCode = 0;               // 0 when no response arrived
    std::optional<std::string> error;  // transport or write failure, or cancellation
    std::uint64_t bytes = 0;           // in the file: the whole body on success
    bool diskFull = false;             // the body would not fit, or a write found the disk full
    int attempts = 0;                  // transfers made (resumed or started over)
  };
  // What a download reports while it runs, on the calling thread.
  struct DownloadEvents {
    // Once, with the first bytes of the body: the HTTP status and the length the response
    // announces (-1 when it gives none).
    std::function<void(long statusCode, std::int64_t expectedLength)> response;
    // Each piece of the body, once it has been written to the file.
    std::function<void(std::string_view bytes)> data;
    // The file starts over from its first byte (the server sent the whole body again, or
    // another one): what the pieces so far made is void. response() follows.
    std::function<void()> restart;
  };
  struct DownloadOptions {
    const std::atomic<bool>* cancel = nullptr;  // ends a running transfer when set
    long timeoutSeconds = 60;                   // longest pause without progress
    const DownloadEvents* events = nullptr;
    Clock* clock = nullptr;                     // waits between attempts; the system's when none
    Clock::Duration deadline{0};                // no attempt starts after this; zero: no limit
    int resumes = 3;                            // attempts after the first one
  };
  // GET `url` with the body written to `fd` (an empty file, never held in memory), whatever
  // the status. A transfer cut off is taken up again after a pause, up to `resumes` times:
  // from where it stopped with a range request guarded by the first answer's validator
  // (If-Range with its ETag or Last-Modified), from zero when there is no validator or the
  // server sends the whole body or another entity. When the answer gives its length, a
  // body that would leave less than the volume's margin free is refused before anything is
  // written (diskFull). No credential is offered: user and password in the URL are dropped.
  static DownloadResult download(const std::string& url, int fd, const DownloadOptions& options);
  static DownloadResult download(const std::string& url, int fd, const std::atomic<bool>* cancel = nullptr,
                                 long timeoutSeconds = 60, const DownloadEvents* events = nullptr) {
    return download(url, fd, DownloadOptions{.cancel = cancel, .timeoutSeconds = timeoutSeconds, .events = events});
  }
};

}  // namespace lv
