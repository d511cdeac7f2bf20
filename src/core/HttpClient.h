#pragma once
#include <filesystem>
#include <optional>
#include <string>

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
  // The same exchange with the reply body streamed into a new file `to` (mode 0600, never
  // an existing file) instead of memory; `body` stays empty. A transport failure or an HTTP
  // status outside 2xx sets `error` and removes the file.
  static HttpResponse download(const HttpRequest& request, const std::filesystem::path& to);
};

}  // namespace lv
