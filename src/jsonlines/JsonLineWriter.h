#pragma once
#include <mutex>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// What a headless program prints: each event one JSON object on a line of its own, its
// members in the order given. Readers follow the stream live, so every line is flushed as
// it is written, and lines written from several threads never mix. Texts from outside (a
// Jamf policy's output) may be invalid UTF-8: they are replaced, never refused. Numbers
// with a fraction are printed as a person writes them, to one decimal (a bar at 42.5, not
// 42.499999999999993 or 1.6529999999999999e-06); whole numbers stay as they are.
class JsonLineWriter {
 public:
  using Event = nlohmann::ordered_json;

  explicit JsonLineWriter(std::ostream& out) : out_(out) {}
  void write(const Event& event) { writeLine(line(event)); }
  // The line `write` prints for `event`, without its end; for callers that compare lines.
  static std::string line(const Event& event);
  void writeLine(const std::string& line);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace lv
