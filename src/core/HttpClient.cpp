/*
 * Blocking HTTP exchanges on libcurl. perform sets up one easy handle per call with verified TLS,
 * http/https-only redirects and a stall timeout. It hands reply bytes to a write callback and
 * turns curl failures into HttpResponse::error. send collects the reply in memory up to a size
 * cap, and download streams it into a newly created file, so their callbacks differ only in where
 * the bytes go.
 */
#include "core/HttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/Log.h"
#include "core/Settings.h"

namespace lv {
namespace {

// A reply larger than this is refused rather than held in memory.
constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;
// Redirects past this count fail the exchange.
constexpr long kMaxRedirects = 10;

struct Sink {
  std::string data;
  bool tooLarge = false;
};

// Returning fewer bytes than offered makes curl abort with CURLE_WRITE_ERROR. tooLarge lets
// perform report the cause instead of curl's generic text.
size_t collect(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->data.size() + n > kMaxReplyBytes) {
    sink->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  sink->data.append(ptr, n);
  return n;
}

// Adds the extra CA file to the verification store curl has already filled with the
// system's authorities, so the extra file widens trust without replacing it.
CURLcode addExtraCa(CURL*, void* sslCtx, void* user) {
  // `user` points at perform's extraCa string, which lives until curl_easy_perform returns.
  const auto* file = static_cast<const std::string*>(user);
  FILE* f = std::fopen(file->c_str(), "rb");
  if (f == nullptr) {
    LV_LOG_ERROR("Cannot open the extra CA file {}", *file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  int added = 0;
  // Reads every PEM certificate in turn. One that the store refuses, for example a duplicate, is
  // not counted but does not stop the loop.
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  std::fclose(f);
  // A readable file with no usable certificate fails the TLS setup rather than quietly adding no
  // trust.
  if (added == 0) {
    LV_LOG_ERROR("The extra CA file {} holds no certificate", *file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// curl_global_init is not thread-safe, so call_once runs it once before the first handle is
// created.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace {

using WriteFunction = size_t (*)(char*, size_t, size_t, void*);

// One exchange with the reply handed to `write`; fills the status and a transport error.
HttpResponse perform(const HttpRequest& request, WriteFunction write, void* writeData,
                     const std::function<std::string()>& writeError) {
  globalInit();
  HttpResponse response;
  // The handle is cleaned up on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    response.error = "cannot create an HTTP session";
    return response;
  }
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  // Read on each exchange, so a changed setting applies to the next request.
  const std::string extraCa = setting("LUMIVANE_EXTRA_CA_FILE", "");
  // Turns off curl's own "Expect: 100-continue"; the request carries no header of ours.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Expect:"),
                                                                      curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps curl from using signals for timeouts, which it needs when called from threads other than
  // the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.timeoutSeconds);
  // Together with LOW_SPEED_TIME, this aborts a transfer that stays below 1 byte per second for
  // timeoutSeconds.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, writeData);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!extraCa.empty()) {
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addExtraCa) == CURLE_OK) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCa);
    } else {
      // Without the callback, for example on a TLS backend other than OpenSSL, CAINFO replaces the
      // default authorities with the extra file instead of adding to them.
      curl_easy_setopt(c, CURLOPT_CAINFO, extraCa.c_str());
    }
  }
  // curl reads the body during the transfer, so it must outlive this block.
  const std::string body = request.body.value_or(std::string());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else if (request.method != "GET") {
    // Methods other than GET and POST send only the method name; no body is attached.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  // Read even after a failure, so a response that broke mid-transfer still reports its status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.statusCode);
  if (rc != CURLE_OK) {
    // A write error prefers the sink's own reason. Otherwise the reason is curl's text plus the
    // detail buffer, when that buffer was filled.
    const std::string sinkError = rc == CURLE_WRITE_ERROR ? writeError() : std::string();
    response.error = !sinkError.empty() ? sinkError
                                        : std::string(curl_easy_strerror(rc)) +
                                              (errorText[0] != '\0' ? std::string(": ") + errorText : "");
  }
  return response;
}

struct FileSink {
  int fd = -1;
  bool failed = false;
};

// Loops over partial writes and retries on EINTR. A zero-byte write or any other error marks the
// sink failed, and curl then stops.
size_t writeToFile(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(sink->fd, ptr + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request) {
  Sink sink;
  HttpResponse response = perform(request, collect, &sink, [&sink] {
    return sink.tooLarge ? std::string("reply larger than the client accepts") : std::string();
  });
  // Any HTTP status counts as success here, so a 404 still returns its body with no error set.
  if (!response.error) response.body = std::move(sink.data);
  return response;
}

HttpResponse HttpClient::download(const HttpRequest& request, const std::filesystem::path& to) {
  FileSink sink;
  // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symlink at the last component, so
  // only a file created by this call is written.
  sink.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sink.fd < 0) {
    HttpResponse response;
    response.error = "cannot create " + to.string() + ": " + std::strerror(errno);
    return response;
  }
  HttpResponse response = perform(request, writeToFile, &sink, [&sink, &to] {
    return sink.failed ? "cannot write " + to.string() : std::string();
  });
  // fsync and close errors are reported only when nothing failed earlier, so the first cause is
  // kept.
  if (::fsync(sink.fd) != 0 && !response.error) response.error = "cannot write " + to.string();
  if (::close(sink.fd) != 0 && !response.error) response.error = "cannot write " + to.string();
  // Unlike send, download treats any status outside 200–299 as a failure.
  if (!response.error && (response.statusCode < 200 || response.statusCode > 299))
    response.error = "the server answered with HTTP status " + std::to_string(response.statusCode);
  // Removed on every error, so a failed download leaves no partial file.
  if (response.error) ::unlink(to.c_str());
  return response;
}

}  // namespace lv
