/*
 * Reads a process's start time from /proc stat text by counting space-separated fields after the
 * last ')'.
 */
#include "platform/linux/ProcStat.h"

#include <algorithm>

namespace lv {

std::optional<unsigned long long> startTimeFromStat(std::string_view stat) {
  auto pos = stat.rfind(')');
  if (pos == std::string_view::npos) return std::nullopt;
  pos += 1;
  // Field 3 starts right after ')'. Text that ends before field 22, or a field 22 holding anything
  // but digits, yields nothing.
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    const auto end = std::min(stat.find(' ', pos), stat.size());
    if (pos >= end) return std::nullopt;
    if (field == 22) {
      unsigned long long value = 0;
      for (auto i = pos; i < end; ++i) {
        if (stat[i] < '0' || stat[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(stat[i] - '0');
      }
      return value;
    }
    pos = end;
  }
  return std::nullopt;
}

}  // namespace lv
