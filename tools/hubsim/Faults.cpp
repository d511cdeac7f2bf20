#include "Faults.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <httplib.h>

namespace hubsim {

using json = nlohmann::json;

Fault::Fault(const State& state, const std::string& endpoint) {
  auto all = state.faults();
  f_ = all.contains(endpoint) && all[endpoint].is_object() ? all[endpoint] : json::object();
}

Reply Fault::envelope(const std::string& outer, std::optional<json> successData,
                      const std::string& messageKey, const FailureDefault& failure) const {
  json inner = successData ? json{{"result", "success"}, {"response-data", *successData}}
                           : json{{"result", "failure"},
                                  {"response-data", {{"code", failure.code}, {messageKey, failure.message}}}};
  json reply = {{outer, inner}};
  if (successData && f_.contains("result") && f_["result"] == "failure" && !f_.contains("response-data")) {
    // A switched-on failure carries the failure's data, not the sealed success text.
    reply[outer]["response-data"] = {{"code", f_.value("code", 500)},
                                     {messageKey, f_.value("message", std::string("Simulated failure"))}};
  }
  patchOuter(outer, reply);
  return apply({200, reply.dump(), "application/json"});
}

void Fault::patchOuter(const std::string& outer, json& reply) const {
  auto& inner = reply[outer];
  if (f_.contains("result")) {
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
  if (!keys.is_array() || keys.empty()) return;
  auto& first = keys[0];
  if (f_.contains("kid")) first["kid"] = f_["kid"];
  if (f_.contains("thumbprint")) first["xt#S256"] = f_["thumbprint"];
  if (f_.contains("remove") && f_["remove"].is_string()) first.erase(f_["remove"].get<std::string>());
}

std::optional<std::string> Fault::plaintext() const {
  if (f_.contains("plaintext")) return f_["plaintext"].is_string() ? f_["plaintext"].get<std::string>() : f_["plaintext"].dump();
  return std::nullopt;
}

void Fault::patchVersioning(nlohmann::json& doc) const {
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

std::optional<std::string> Fault::file() const {
  if (f_.contains("file") && f_["file"].is_string()) return f_["file"].get<std::string>();
  return std::nullopt;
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
  void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (data == MAP_FAILED) return nullptr;
  return std::shared_ptr<const FileBytes>(new FileBytes(static_cast<const char*>(data), size));
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

void Fault::serveFile(httplib::Response& res, std::shared_ptr<const FileBytes> content) const {
  Reply base = apply({200, "", "application/octet-stream"});
  res.status = base.status;
  const auto slow = std::chrono::milliseconds(f_.value("slow-ms", 0));
  const std::size_t limit = f_.contains("interrupt-after") && f_["interrupt-after"].is_number_unsigned()
                                ? f_["interrupt-after"].get<std::size_t>()
                                : content->size();
  constexpr std::size_t kChunk = 16 * 1024;
  auto chunkAt = [content, slow, limit](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= limit) return false;  // an interrupted download ends here
    std::size_t n = std::min({kChunk, content->size() - offset, limit - offset});
    if (slow.count() > 0) std::this_thread::sleep_for(slow);
    return sink.write(content->data() + offset, n);
  };
  if (f_.value("no-length", false)) {
    res.set_chunked_content_provider("application/octet-stream",
        [content, chunkAt](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= content->size()) {
            sink.done();
            return true;
          }
          return chunkAt(offset, sink);
        });
  } else {
    res.set_content_provider(content->size(), "application/octet-stream",
        [chunkAt](std::size_t offset, std::size_t, httplib::DataSink& sink) { return chunkAt(offset, sink); });
  }
}

}  // namespace hubsim
