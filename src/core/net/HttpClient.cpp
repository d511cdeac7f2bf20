#include "core/net/HttpClient.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/net/BackgroundFileWriter.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"

namespace lv {
namespace {

// A reply larger than this is refused rather than held in memory.
constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;
constexpr long kMaxRedirects = 10;
// Set once at start by a program that fetches as root on the real machine.
std::atomic<bool> gHttpsOnly{false};

struct Sink {
  std::string data;
  bool tooLarge = false;
};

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
  const auto* file = static_cast<const std::string*>(user);
  FILE* f = std::fopen(file->c_str(), "rb");
  if (f == nullptr) {
    LV_LOG_ERROR("Cannot open the extra CA file {}", *file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  int added = 0;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  std::fclose(f);
  if (added == 0) {
    LV_LOG_ERROR("The extra CA file {} holds no certificate", *file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What every exchange shares: http and https only (redirects too; https alone once
// requireHttps was set), certificates checked
// against the system store plus LUMIVANE_EXTRA_CA_FILE, stalls ended after `timeoutSeconds`.
// `extraCa` must outlive the transfer.
void configureSession(CURL* c, const std::string& url, long timeoutSeconds, const std::string& extraCa,
                      char* errorText) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  const char* protocols = gHttpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  if (!extraCa.empty()) {
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addExtraCa) == CURLE_OK) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraCa);
    } else {
      curl_easy_setopt(c, CURLOPT_CAINFO, extraCa.c_str());
    }
  }
}

std::string describe(CURLcode rc, const char* errorText) {
  return std::string(curl_easy_strerror(rc)) + (errorText[0] != '\0' ? std::string(": ") + errorText : "");
}

struct FileSink {
  BackgroundFileWriter& file;
  CURL* curl = nullptr;
  const HttpClient::DownloadEvents* events = nullptr;
  std::uint64_t written = 0;
};

void reportResponse(const FileSink& sink) {
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  sink.events->response(status, static_cast<std::int64_t>(length));
}

size_t writeToFile(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  // A failed write makes curl stop with a write error (a full disk, for one).
  if (!sink->file.append(std::string_view(ptr, n))) return 0;
  if (sink->events != nullptr) {
    // Nothing may be thrown through curl.
    try {
      if (sink->written == 0 && sink->events->response) reportResponse(*sink);
      if (sink->events->data) sink->events->data(std::string_view(ptr, n));
    } catch (const std::exception& e) {
      LV_LOG_ERROR("A download's observer failed: {}", e.what());
      return 0;
    }
  }
  sink->written += n;
  return n;
}

int stopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

// The URL without user and password, so no credential is ever sent; nothing when it does
// not parse.
std::optional<std::string> withoutCredentials(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

void HttpClient::requireHttps(bool only) { gHttpsOnly = only; }

HttpResponse HttpClient::send(const HttpRequest& request) {
  globalInit();
  HttpResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    response.error = "cannot create an HTTP session";
    return response;
  }
  CURL* c = curl.get();
  Sink sink;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string extraCa = setting("LUMIVANE_EXTRA_CA_FILE", "");
  // Turns off curl's own "Expect: 100-continue"; the request carries no header of ours.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Expect:"),
                                                                      curl_slist_free_all);

  configureSession(c, request.url, request.timeoutSeconds, extraCa, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // curl reads the body during the transfer, so it must outlive this block.
  const std::string body = request.body.value_or(std::string());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.statusCode);
  if (rc != CURLE_OK) {
    response.error = sink.tooLarge ? std::string("reply larger than the client accepts") : describe(rc, errorText);
    return response;
  }
  response.body = std::move(sink.data);
  return response;
}

HttpClient::DownloadResult HttpClient::download(const std::string& url, int fd, const std::atomic<bool>* cancel,
                                                long timeoutSeconds, const DownloadEvents* events) {
  globalInit();
  DownloadResult result;
  const auto plainUrl = withoutCredentials(url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!plainUrl || !curl) {
    result.error = plainUrl ? "cannot create an HTTP session" : "unsupported URL";
    return result;
  }
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string extraCa = setting("LUMIVANE_EXTRA_CA_FILE", "");
  configureSession(c, *plainUrl, timeoutSeconds, extraCa, errorText);
  BackgroundFileWriter file(fd);
  FileSink sink{file, c, events};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopWhenCancelled);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);

  const CURLcode rc = curl_easy_perform(c);
  const bool flushed = file.finish();
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.statusCode);
  result.bytes = sink.written;
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    result.error = "the download was cancelled";
  } else if (rc != CURLE_OK || !flushed) {
    result.error = file.error() != 0 ? std::string("cannot write the downloaded file: ") + std::strerror(file.error())
                               : describe(rc, errorText);
  }
  return result;
}

}  // namespace lv
