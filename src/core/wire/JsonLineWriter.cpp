/*
 * Renders events as compact single-line JSON, replacing invalid UTF-8, and writes each line whole
 * under a lock.
 */
#include "core/wire/JsonLineWriter.h"

namespace lv {

std::string JsonLineWriter::line(const Event& event) {
  return event.dump(-1, ' ', false, Event::error_handler_t::replace);
}

void JsonLineWriter::writeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n' << std::flush;
}

}  // namespace lv
