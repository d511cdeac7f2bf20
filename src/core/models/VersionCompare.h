#pragma once
#include <optional>
#include <string_view>

namespace lv {

// Numeric-aware comparison: runs of decimal digits compare by value, other characters by
// code, a prefix sorts first. Negative, zero or positive like strcmp.
int compareVersions(std::string_view a, std::string_view b);

// Whether `a` is at least `greaterThan` (equal counts, despite the name). A missing
// `greaterThan` is met by anything; a missing `a` meets nothing.
bool isVersion(std::optional<std::string_view> a, std::optional<std::string_view> greaterThan);

}  // namespace lv
