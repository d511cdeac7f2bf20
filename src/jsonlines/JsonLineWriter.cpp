/*
 * Formats events as single-line JSON, rounding every floating number to one decimal, and writes
 * each line whole under a lock.
 */
#include "jsonlines/JsonLineWriter.h"

#include <cmath>

namespace lv {
namespace {

bool hasFraction(const JsonLineWriter::Event& value) {
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const auto& member : value) {
    if (hasFraction(member)) return true;
  }
  return false;
}

// To one decimal; the shortest text of the result is then what a person would write.
void roundFractions(JsonLineWriter::Event& value) {
  if (value.is_number_float()) {
    // For example, 42.499999999999993 * 10 rounds to 425, giving 42.5.
    double rounded = std::round(value.get<double>() * 10) / 10;
    // Rounding -0.04 yields -0.0, and assigning a plain 0 drops the sign.
    if (rounded == 0) rounded = 0;  // no "-0.0"
    value = rounded;
    return;
  }
  if (!value.is_structured()) return;
  for (auto& member : value) roundFractions(member);
}

std::string dump(const JsonLineWriter::Event& event) {
  // Indent -1 keeps the object on one line, and replace substitutes invalid UTF-8 instead of
  // throwing.
  return event.dump(-1, ' ', false, JsonLineWriter::Event::error_handler_t::replace);
}

}  // namespace

std::string JsonLineWriter::line(const Event& event) {
  // Events without fractions skip the copy.
  if (!hasFraction(event)) return dump(event);
  Event rounded = event;
  roundFractions(rounded);
  return dump(rounded);
}

void JsonLineWriter::writeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n' << std::flush;
}

}  // namespace lv
