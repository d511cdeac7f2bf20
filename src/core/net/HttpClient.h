#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// One HTTP exchange as the Hub client and the request service make it.
struct HttpRequest {
  std::string url;
  std::string method = "GET";       // "GET" or "POST"
  std::optional<std::string> body;  // POST: sent as application/x-www-form-urlencoded
  // Longest pause without progress (connecting, or between bytes of the reply).
  long timeoutSeconds = 60;
};

struct HttpResponse {
  std::optional<std::string> body;   // nothing when the exchange failed
  std::optional<std::string> error;  // transport-level failure, described
  long statusCode = 0;               // 0 when no response arrived
};

// Blocking HTTP on libcurl, on the calling thread. Server certificates are always verified
// against the system store plus the file named by LUMIVANE_EXTRA_CA_FILE (tests trust
// hubsim's CA that way); only http and https URLs are followed. Adds no header of its own.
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
    std::uint64_t bytes = 0;           // written to the file
  };
  // What a download reports while it runs, on the calling thread.
  struct DownloadEvents {
    // Once, with the first bytes of the body: the HTTP status and the length the response
    // announces (-1 when it gives none).
    std::function<void(long statusCode, std::int64_t expectedLength)> response;
    // Each piece of the body, once it has been written to the file.
    std::function<void(std::string_view bytes)> data;
  };
  // GET `url` with the body written to `fd` as it arrives (never held in memory), whatever
  // the status. No credential is offered: user and password in the URL are dropped. The
  // transfer stops when `cancel` becomes true.
  static DownloadResult download(const std::string& url, int fd, const std::atomic<bool>* cancel = nullptr,
                                 long timeoutSeconds = 60, const DownloadEvents* events = nullptr);
};

}  // namespace lv
