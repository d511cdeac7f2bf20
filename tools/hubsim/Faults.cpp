/*
 * Shapes hubsim's replies by the faults its state holds for one endpoint. A Fault reads that
 * endpoint's object once, and every method consults it. envelope builds the success or failure
 * wrapper and the patch methods rewrite parts of it or of the key, institution and versioning
 * documents. apply finally overrides the body, status or drop flag. serveFile streams a
 * memory-mapped FileBytes with ETag and Last-Modified validators and its own single-range
 * handling. It can end an answer early after interrupt-after bytes or at cut-at; cuts are counted
 * per fault set in a process-wide map, so a resumed request is not cut again.
 */
#include "Faults.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace hubsim {

using json = nlohmann::json;

Fault::Fault(const State& state, const std::string& endpoint) {
  auto all = state.faults();
  // A missing or non-object entry becomes an empty object, so every lookup below finds nothing and
  // replies pass through unchanged.
  f_ = all.contains(endpoint) && all[endpoint].is_object() ? all[endpoint] : json::object();
}

Reply Fault::envelope(const std::string& outer, std::optional<json> successData,
                      const std::string& messageKey, const FailureDefault& failure) const {
  json inner = successData ? json{{"result", "success"}, {"response-data", *successData}}
                           : json{{"result", "failure"},
                                  {"response-data", {{"code", failure.code}, {messageKey, failure.message}}}};
  json reply = {{outer, inner}};
  // Only when a success would be sent and the fault sets result to failure without data of its
  // own; code defaults to 500 and the message to a fixed text.
  if (successData && f_.contains("result") && f_["result"] == "failure" && !f_.contains("response-data")) {
    // A switched-on failure carries the failure's data, not the sealed success text.
    reply[outer]["response-data"] = {{"code", f_.value("code", 500)},
                                     {messageKey, f_.value("message", std::string("Simulated failure"))}};
  }
  // Runs after the step above, so an explicit result, code or response-data in the fault still
  // wins.
  patchOuter(outer, reply);
  return apply({200, reply.dump(), "application/json"});
}

void Fault::patchOuter(const std::string& outer, json& reply) const {
  auto& inner = reply[outer];
  if (f_.contains("result")) {
    // A null result removes the field rather than setting it.
    if (f_["result"].is_null()) inner.erase("result");
    else inner["result"] = f_["result"];
  }
  if (f_.contains("code") && inner["response-data"].is_object()) inner["response-data"]["code"] = f_["code"];
  if (f_.contains("response-data")) inner["response-data"] = f_["response-data"];
}

void Fault::patchInstitutionData(json& data) const {
  if (f_.contains("lumivane-url")) data["lumivane-url"] = f_["lumivane-url"];
}

void Fault::patchKeys(json& keys) const {
  if (f_.contains("keys")) {
    keys = f_["keys"];
    return;
  }
  // Unless keys are replaced outright, only the first key is edited; an empty or non-array list is
  // left alone.
  if (!keys.is_array() || keys.empty()) return;
  auto& first = keys[0];
  if (f_.contains("kid")) first["kid"] = f_["kid"];
  if (f_.contains("thumbprint")) first["xt#S256"] = f_["thumbprint"];
  if (f_.contains("remove") && f_["remove"].is_string()) first.erase(f_["remove"].get<std::string>());
}

std::optional<std::string> Fault::plaintext() const {
  // A non-string value is sent as its JSON text.
  if (f_.contains("plaintext")) return f_["plaintext"].is_string() ? f_["plaintext"].get<std::string>() : f_["plaintext"].dump();
  return std::nullopt;
}

void Fault::patchVersioning(nlohmann::json& doc) const {
  // without is a dotted path: "app-manager-mac.download-urls.x64" descends two objects and erases
  // x64; a missing step or a non-object value stops quietly.
  if (!f_.contains("without") || !f_["without"].is_string()) return;
  const std::string path = f_["without"].get<std::string>();
  nlohmann::json* at = &doc;
  std::size_t start = 0;
  while (at->is_object()) {
    const auto dot = path.find('.', start);
    const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) {
      at->erase(key);
      return;
    }
    if (!at->contains(key)) return;
    at = &(*at)[key];
    start = dot + 1;
  }
}

namespace {

// How many answers each set of download faults has cut so far, by the faults' text: a new
// set of faults starts counting again.
std::mutex gCutsMutex;
// Keyed by the dumped fault text, so a changed fault set starts from zero.
std::map<std::string, std::size_t> gCuts;

std::size_t cutsSoFar(const std::string& key) {
  std::lock_guard lock(gCutsMutex);
  // operator[] inserts zero for an unseen key.
  return gCuts[key];
}

// Takes one cut when fewer than `times` were taken; true when this answer is cut.
bool takeCut(const std::string& key, std::size_t times) {
  std::lock_guard lock(gCutsMutex);
  // With times 1 the first call returns true and every later one false.
  auto& done = gCuts[key];
  if (done >= times) return false;
  ++done;
  return true;
}

std::string httpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fills a local tm, so concurrent handlers share no static storage.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// "bytes=N-" or "bytes=N-M" of a file of `size` bytes: the first and last byte.
std::optional<std::pair<std::size_t, std::size_t>> singleRange(const std::string& header, std::size_t size) {
  unsigned long long first = 0, last = 0;
  char dash = 0;
  int read = 0;
  // %n records how far the first number and dash reached; suffix forms like "bytes=-500" fail
  // because %llu needs digits first.
  if (std::sscanf(header.c_str(), "bytes=%llu%c%n", &first, &dash, &read) < 2 || dash != '-') return std::nullopt;
  const char* rest = header.c_str() + read;
  if (*rest == '\0') last = size == 0 ? 0 : size - 1;
  else if (std::sscanf(rest, "%llu", &last) != 1) return std::nullopt;
  // For 1000 bytes, "bytes=500-" gives (500, 999), "bytes=500-5000" is clamped to (500, 999), and
  // "bytes=1000-" is refused.
  if (first >= size || last < first) return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(first), static_cast<std::size_t>(std::min<unsigned long long>(last, size - 1)));
}

}  // namespace

std::string Fault::file(const std::string& asked) const {
  // After this fault set has cut an answer, then-file replaces the requested file; otherwise file
  // does, otherwise the name asked for.
  const bool cut = f_.contains("cut-at") && cutsSoFar(f_.dump()) > 0;
  if (cut && f_.contains("then-file") && f_["then-file"].is_string()) return f_["then-file"].get<std::string>();
  if (f_.contains("file") && f_["file"].is_string()) return f_["file"].get<std::string>();
  return asked;
}

Reply Fault::apply(Reply reply) const {
  if (f_.contains("body")) {
    // "body={}" arrives from the CLI as JSON; the reply is its text either way.
    reply.body = f_["body"].is_string() ? f_["body"].get<std::string>() : f_["body"].dump();
    reply.contentType = "text/plain";
  }
  if (f_.contains("status") && f_["status"].is_number_integer()) reply.status = f_["status"].get<int>();
  if (f_.value("drop", false)) reply.drop = true;
  return reply;
}

std::shared_ptr<const FileBytes> FileBytes::map(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // An empty file is not mapped and keeps a null pointer; closing the descriptor leaves an
  // existing mapping valid.
  void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return nullptr;
  return std::shared_ptr<const FileBytes>(new FileBytes(static_cast<const char*>(data), size));
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

void Fault::serveFile(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const FileBytes> content,
                      const std::string& identity, std::int64_t modified) const {
  // Goes through apply so a status fault such as 500 holds; its body is not used.
  Reply base = apply({200, "", "application/octet-stream"});
  res.status = base.status;
  const std::string etag = "\"" + identity + "\"";
  const std::string lastModified = httpDate(modified);
  const bool ranges = !f_.value("no-ranges", false);
  const bool validators = !f_.value("no-validator", false);
  if (validators) {
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);
  }
  if (ranges) res.set_header("Accept-Ranges", "bytes");
  // Ranges are answered here, not by the HTTP library, so that If-Range and the faults
  // decide.
  const_cast<httplib::Request&>(req).ranges.clear();
  std::size_t first = 0;
  std::size_t length = content->size();
  if (ranges && base.status == 200 && req.has_header("Range")) {
    const std::string ifRange = req.get_header_value("If-Range");
    // With no If-Range, or one matching a sent validator, the range is honoured; with validators
    // off, any If-Range gets the whole file as 200.
    const bool sameEntity = ifRange.empty() || (validators && (ifRange == etag || ifRange == lastModified));
    const auto range = singleRange(req.get_header_value("Range"), content->size());
    // An unparsable or out-of-file range gets 416 with the total size and no body.
    if (sameEntity && !range) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
      return;
    }
    if (sameEntity) {
      first = range->first;
      // For 1000 bytes and "bytes=500-", first 500 and length 500 give "bytes 500-999/1000".
      length = range->second - range->first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) +
                                          "/" + std::to_string(content->size()));
    }
  }
  const auto slow = std::chrono::milliseconds(f_.value("slow-ms", 0));
  // The byte of the file where this answer stops early (the file's size: it does not).
  std::size_t limit = f_.contains("interrupt-after") && f_["interrupt-after"].is_number_unsigned()
                          ? f_["interrupt-after"].get<std::size_t>()
                          : content->size();
  if (f_.contains("cut-at") && f_["cut-at"].is_number_unsigned()) {
    const auto at = f_["cut-at"].get<std::size_t>();
    const std::size_t times = f_.value("cut-times", std::size_t{1});
    // Cuts only where the cut point lies strictly inside this answer: a resume starting at the cut
    // point has at equal to first and runs whole.
    if (at > first && at < first + length && takeCut(f_.dump(), times)) limit = std::min(limit, at);
  }
  constexpr std::size_t kChunk = 16 * 1024;
  const std::size_t end = first + length;
  // offset counts from the answer's start; returning false ends the answer before its length.
  auto chunkAt = [content, slow, limit, first, end](std::size_t offset, httplib::DataSink& sink) {
    const std::size_t at = first + offset;
    if (at >= limit) return false;  // a cut answer ends here
    // Bounded by the chunk size, the answer's end and the cut limit.
    std::size_t n = std::min({kChunk, end - at, limit - at});
    if (slow.count() > 0) std::this_thread::sleep_for(slow);
    return sink.write(content->data() + at, n);
  };
  // Sends chunked encoding with no Content-Length, signalling done once length bytes are out.
  if (f_.value("no-length", false)) {
    res.set_chunked_content_provider("application/octet-stream",
        [length, chunkAt](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= length) {
            sink.done();
            return true;
          }
          return chunkAt(offset, sink);
        });
  } else {
    // With a fixed length, a cut answer has announced more bytes than it sends.
    res.set_content_provider(length, "application/octet-stream",
        [chunkAt](std::size_t offset, std::size_t, httplib::DataSink& sink) { return chunkAt(offset, sink); });
  }
}

}  // namespace hubsim
