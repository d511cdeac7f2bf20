#pragma once
#include <optional>
#include <string_view>

namespace lv {

// Field 22 (start time, clock ticks since boot) of the text of a /proc/<pid>/stat file.
// The command name before it may hold spaces and parentheses, so fields are counted from
// the last ')'. Nothing when the text does not have that field as decimal digits.
std::optional<unsigned long long> startTimeFromStat(std::string_view stat);

}  // namespace lv
