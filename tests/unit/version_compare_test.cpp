/*
 * Checks the version ordering through both of its entry points: isVersion answers whether the
 * first version is at least the second, and compareVersions gives a sign for a pair. The tables
 * pin down these rules: digit runs compare by numeric value at any length, a shorter prefix sorts
 * first, other characters compare by code, a missing minimum is always met, and a missing version
 * never meets one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/config/Utilities.h"
#include "core/models/VersionCompare.h"

namespace {

struct Case {
  std::optional<std::string> a;
  std::optional<std::string> b;
  bool atLeast;
};

TEST(VersionCompare, AtLeastTable) {
  const Case cases[] = {
      {"2.0", "2.0", true},         // equal counts
      {"1.10", "1.9", true},        // digits compare by value
      {"1.9", "1.10", false},
      {"10.0", "9.9", true},
      {"1.0.0", "1.0", true},       // a prefix sorts first
      {"1.0", "1.0.0", false},
      {"1.01", "1.1", true},        // leading zeros do not count
      {"2023.10.1", "2023.9.30", true},
      {"1.2b", "1.2a", true},       // other characters by code
      {"1.2a", "1.2b", false},
      {"123456789012345678901234567890", "123456789012345678901234567889", true},  // beyond 64 bits
      {"8.12.0 (build 1)", "8.12.0 (build 2)", false},
      {"", "0", false},
      {"1.0", std::nullopt, true},  // no minimum: anything meets it
      {std::nullopt, "1.0", false},
  };
  for (const auto& c : cases) {
    // isVersion takes string views, so each present string is viewed in place; the views stay
    // valid because the case array outlives the call.
    const std::optional<std::string_view> a = c.a ? std::optional<std::string_view>(*c.a) : std::nullopt;
    const std::optional<std::string_view> b = c.b ? std::optional<std::string_view>(*c.b) : std::nullopt;
    EXPECT_EQ(lv::Utilities::isVersion(a, b), c.atLeast)
        << c.a.value_or("<none>") << " vs " << c.b.value_or("<none>");
  }
}

TEST(VersionCompare, OrderIsConsistentBothWays) {
  // Listed in strictly ascending order, so the index order is the expected order.
  const char* ordered[] = {"0.9", "1", "1.0", "1.0.0", "1.0.1", "1.2", "1.10", "1.10a", "2", "10"};
  const auto n = sizeof(ordered) / sizeof(*ordered);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // All 100 pairs are checked, so the sign must agree with the index order in both directions
      // and be zero only on the diagonal.
      const int c = lv::compareVersions(ordered[i], ordered[j]);
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

}  // namespace
