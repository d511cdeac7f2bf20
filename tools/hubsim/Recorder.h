#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
}

namespace hubsim {

// Appends one JSON line per request to requests.jsonl: "seq", "method", "path", "target"
// (path and query as sent), "headers", "body" (raw), "endpoint", "status", and for form
// bodies that open with the envelope, "decrypted" (the JSON the client sent).
class Recorder {
 public:
  explicit Recorder(std::filesystem::path file);
  void record(const httplib::Request& req, int status, const std::string& endpoint,
              const std::optional<nlohmann::json>& decrypted);
  nlohmann::json all() const;
  static nlohmann::json read(const std::filesystem::path& file);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  long seq_ = 0;
};

}  // namespace hubsim
