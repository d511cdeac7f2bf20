/*
 * Keeps the request log as a JSON-lines file. record appends one line per request under a mutex,
 * numbering lines from a counter the constructor seeds with the count of lines already readable;
 * all and read parse the file back into an array, skipping any line that does not parse.
 */
#include "Recorder.h"

#include <fstream>

#include <httplib.h>

namespace hubsim {

Recorder::Recorder(std::filesystem::path file) : file_(std::move(file)) {
  seq_ = static_cast<long>(read(file_).size());
}

void Recorder::record(const httplib::Request& req, int status, const std::string& endpoint,
                      const std::optional<nlohmann::json>& decrypted) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) {
    // These are connection details the HTTP library stores among the headers, not headers the
    // client sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    headers[k] = v;
  }
  std::lock_guard lock(mutex_);
  nlohmann::json line = {{"seq", ++seq_},
                         {"method", req.method},
                         {"path", req.path},
                         {"target", req.target},
                         {"headers", headers},
                         {"body", req.body},
                         {"endpoint", endpoint},
                         {"status", status}};
  if (decrypted) line["decrypted"] = *decrypted;
  std::ofstream out(file_, std::ios::app | std::ios::binary);
  // The replace handler writes invalid UTF-8 in a raw body as U+FFFD instead of throwing, so a
  // binary body cannot stop a line from being written.
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json Recorder::all() const {
  std::lock_guard lock(mutex_);
  return read(file_);
}

nlohmann::json Recorder::read(const std::filesystem::path& file) {
  nlohmann::json out = nlohmann::json::array();
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

}  // namespace hubsim
