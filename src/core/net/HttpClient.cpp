#include "core/net/HttpClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/net/BackgroundFileWriter.h"
#include "core/net/FreeSpace.h"
#include "core/net/ProxyChoice.h"
#include "core/log/Log.h"
#include "core/log/LogMasks.h"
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
  // The proxy is chosen here for every transfer; curl's own reading of the proxy variables
  // (and their exceptions) is switched off by naming one, or none, explicitly.
  const std::string proxy = proxyForTransfer(url);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (!proxy.empty())
    LV_LOG_DEBUG("{} goes through the proxy {}", log_masks::maskUrlCredentials(url), log_masks::maskUrlCredentials(proxy));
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

// The validator, range and entity headers of the final answer (a redirect's or an interim
// answer's are dropped when the next status line comes).
struct AnswerHeaders {
  std::string etag;
  std::string lastModified;
  std::string contentRange;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

size_t readHeader(char* ptr, size_t size, size_t count, void* user) {
  auto* headers = static_cast<AnswerHeaders*>(user);
  const std::string_view line(ptr, size * count);
  if (startsWithNoCase(line, "HTTP/")) {
    *headers = {};
  } else if (startsWithNoCase(line, "etag:")) {
    headers->etag = trimmed(line.substr(5));
  } else if (startsWithNoCase(line, "last-modified:")) {
    headers->lastModified = trimmed(line.substr(14));
  } else if (startsWithNoCase(line, "content-range:")) {
    headers->contentRange = trimmed(line.substr(14));
  }
  return size * count;
}

// The first byte's position of "bytes first-last/total"; nothing when it does not read so.
std::optional<std::uint64_t> rangeStart(std::string_view contentRange) {
  if (!startsWithNoCase(contentRange, "bytes ")) return std::nullopt;
  contentRange.remove_prefix(6);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; digits < contentRange.size() && contentRange[digits] >= '0' && contentRange[digits] <= '9'; ++digits)
    value = value * 10 + static_cast<std::uint64_t>(contentRange[digits] - '0');
  if (digits == 0 || digits >= contentRange.size() || contentRange[digits] != '-') return std::nullopt;
  return value;
}

// One transfer of a download: the whole body, or the rest of it from `offset`.
struct Attempt {
  int fd = -1;
  std::uint64_t offset = 0;  // bytes already in the file, asked for no more
  std::string validator;     // sent as If-Range with a range
  const HttpClient::DownloadEvents* events = nullptr;
};

struct FileSink {
  BackgroundFileWriter& file;
  CURL* curl = nullptr;
  const Attempt& attempt;
  AnswerHeaders headers;
  bool started = false;     // the answer's first body bytes were looked at
  bool restarted = false;   // asked for a range, the whole body came: the file starts over
  bool changed = false;     // asked for a range, a piece of another entity came
  bool diskFull = false;    // the body would not fit
  std::uint64_t written = 0;
};

long responseCode(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Decides, before the answer's first byte is written, what its body is: the rest asked
// for, the whole body again (the file starts over), or a piece of something else (false:
// the transfer stops). The space it needs is checked here too.
bool beginBody(FileSink& sink) {
  sink.started = true;
  const long status = responseCode(sink.curl);
  curl_off_t length = -1;
  if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  const bool success = status >= 200 && status <= 299;
  const auto* events = sink.attempt.events;
  if (sink.attempt.offset > 0 && !success) {
    // An error page is no part of the file; the next attempt asks for the whole body.
    sink.changed = true;
    return false;
  }
  if (sink.attempt.offset > 0) {
    if (status == 206) {
      // A server that ignored If-Range answers with a piece of another entity.
      const bool sameEntity = sink.headers.etag.empty() ? sink.headers.lastModified == sink.attempt.validator
                                                          : sink.headers.etag == sink.attempt.validator;
      if (rangeStart(sink.headers.contentRange) != sink.attempt.offset || !sameEntity) {
        sink.changed = true;
        return false;
      }
    } else {
      if (::ftruncate(sink.attempt.fd, 0) != 0 || ::lseek(sink.attempt.fd, 0, SEEK_SET) != 0) return false;
      sink.restarted = true;
      if (events != nullptr && events->restart) events->restart();
    }
  }
  if (success && length >= 0 && !downloadFits(sink.attempt.fd, static_cast<std::uint64_t>(length))) {
    sink.diskFull = true;
    return false;
  }
  if (events != nullptr && events->response && (sink.attempt.offset == 0 || sink.restarted)) events->response(status, length);
  return true;
}

size_t writeToFile(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  // Nothing may be thrown through curl; returning 0 makes curl stop with a write error.
  try {
    if (!sink->started && !beginBody(*sink)) return 0;
    // A failed write makes curl stop with a write error (a full disk, for one).
    if (!sink->file.append(std::string_view(ptr, n))) return 0;
    if (sink->attempt.events != nullptr && sink->attempt.events->data) sink->attempt.events->data(std::string_view(ptr, n));
  } catch (const std::exception& e) {
    LV_LOG_ERROR("A download's observer failed: {}", e.what());
    return 0;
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
  if (request.deadlineSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.deadlineSeconds);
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

namespace {

// What one transfer of a download came to.
struct AttemptOutcome {
  CURLcode rc = CURLE_OK;
  long statusCode = 0;
  std::string error;        // described, when rc is not CURLE_OK or the file failed
  int writeError = 0;       // errno of a failed write
  bool restarted = false;
  bool changed = false;
  bool diskFull = false;
  std::uint64_t written = 0;
  AnswerHeaders headers;
};

AttemptOutcome transfer(const std::string& url, const Attempt& attempt, const HttpClient::DownloadOptions& options,
                        const std::string& extraCa) {
  AttemptOutcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.rc = CURLE_FAILED_INIT;
    outcome.error = "cannot create an HTTP session";
    return outcome;
  }
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  configureSession(c, url, options.timeoutSeconds, extraCa, errorText);
  BackgroundFileWriter file(attempt.fd);
  FileSink sink{file, c, attempt};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink.headers);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopWhenCancelled);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
  const std::string range = std::to_string(attempt.offset) + "-";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (attempt.offset > 0) {
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    headers.reset(curl_slist_append(nullptr, ("If-Range: " + attempt.validator).c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }

  outcome.rc = curl_easy_perform(c);
  const bool flushed = file.finish();
  outcome.statusCode = responseCode(c);
  outcome.written = sink.written;
  outcome.restarted = sink.restarted;
  outcome.changed = sink.changed;
  outcome.diskFull = sink.diskFull || isDiskFull(file.error());
  outcome.writeError = file.error();
  outcome.headers = sink.headers;
  if (outcome.diskFull) {
    outcome.error = kDiskFullText;
  } else if (outcome.writeError != 0) {
    outcome.error = std::string("cannot write the downloaded file: ") + std::strerror(outcome.writeError);
  } else if (outcome.rc == CURLE_ABORTED_BY_CALLBACK) {
    outcome.error = "the download was cancelled";
  } else if (outcome.rc != CURLE_OK || !flushed) {
    outcome.error = describe(outcome.rc, errorText);
  }
  return outcome;
}

// Pauses before the attempts after the first; the first one is short, so a connection that
// dropped once costs little.
constexpr Clock::Duration kBackOff[] = {Clock::Duration(100), Clock::Duration(1000), Clock::Duration(4000)};
constexpr Clock::Duration kPauseSlice{100};

// The validator a range request may carry: a strong ETag, else the Last-Modified date.
std::string validatorOf(const AnswerHeaders& headers) {
  if (!headers.etag.empty() && headers.etag.rfind("W/", 0) != 0) return headers.etag;
  return headers.lastModified;
}

}  // namespace

HttpClient::DownloadResult HttpClient::download(const std::string& url, int fd, const DownloadOptions& options) {
  globalInit();
  DownloadResult result;
  const auto plainUrl = withoutCredentials(url);
  if (!plainUrl) {
    result.error = "unsupported URL";
    return result;
  }
  const std::string extraCa = setting("LUMIVANE_EXTRA_CA_FILE", "");
  Clock& clock = options.clock != nullptr ? *options.clock : *systemClock();
  const auto started = clock.now();
  Attempt attempt{fd, 0, {}, options.events};
  for (;;) {
    const auto outcome = transfer(*plainUrl, attempt, options, extraCa);
    ++result.attempts;
    result.statusCode = outcome.statusCode;
    const bool whole = attempt.offset == 0 || outcome.restarted;
    const std::uint64_t inFile = (whole ? 0 : attempt.offset) + outcome.written;
    result.bytes = inFile;
    const bool success = outcome.statusCode >= 200 && outcome.statusCode <= 299;
    if (whole && success) attempt.validator = validatorOf(outcome.headers);
    // A range answered with a piece of another entity or with an error: the next attempt
    // asks for the whole body.
    const bool changed = outcome.changed || (attempt.offset > 0 && outcome.statusCode != 0 && !success);
    if (outcome.error.empty() && !changed) {
      result.error.reset();
      return result;
    }
    result.error = outcome.error.empty()
                       ? "the server answered a range request with HTTP status " + std::to_string(outcome.statusCode)
                       : outcome.error;
    result.diskFull = outcome.diskFull;
    // Cut off on the way, or changed: worth another attempt. A refusal, a full disk, a
    // failed write or a cancellation is not.
    const bool cutOff = changed || (outcome.writeError == 0 && !outcome.diskFull &&
                                            outcome.rc != CURLE_ABORTED_BY_CALLBACK &&
                                            outcome.rc != CURLE_WRITE_ERROR &&
                                            (outcome.statusCode == 0 || success));
    const int done = result.attempts - 1;
    if (!cutOff || done >= options.resumes || done >= static_cast<int>(std::size(kBackOff))) return result;
    const auto pause = kBackOff[done];
    if (options.deadline.count() > 0 && clock.now() + pause - started >= options.deadline) return result;
    // The pause ends early when the download is cancelled (the helper stopping, for one).
    const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(); };
    for (auto left = pause; left.count() > 0 && !cancelled(); left -= std::min(left, kPauseSlice))
      clock.sleepFor(std::min(left, kPauseSlice));
    if (cancelled()) return result;
    const bool resume = !changed && inFile > 0 && !attempt.validator.empty() && (outcome.statusCode == 0 || success);
    LV_LOG_INFO("The download stopped after {} bytes ({}); {}.", inFile, outcome.error,
                resume ? "taking it up where it stopped" : "starting it again");
    if (resume) {
      attempt.offset = inFile;
    } else {
      attempt.offset = 0;
      attempt.validator.clear();
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        result.error = std::string("cannot write the downloaded file: ") + std::strerror(errno);
        return result;
      }
      if (inFile > 0 && options.events != nullptr && options.events->restart) options.events->restart();
    }
    // Appends go after what is there.
    if (::lseek(fd, 0, SEEK_END) < 0) {
      result.error = std::string("cannot write the downloaded file: ") + std::strerror(errno);
      return result;
    }
  }
}

}  // namespace lv
