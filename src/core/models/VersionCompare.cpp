/*
 * Orders version strings by walking both in step. A run of digits in each is compared by numeric
 * value, any other pair of characters by byte code, and the first difference decides. isVersion
 * builds an at-least test on top of that, and Utilities::isVersion forwards to it unchanged.
 */
#include "core/models/VersionCompare.h"

#include "core/config/Utilities.h"

namespace lv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares two runs of digits by value without converting, so any length works.
int compareDigitRuns(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone (one zero kept), the longer run is the larger number: "010" against
  // "9" becomes "10" against "9", sizes 2 and 1, so 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // A digit run is taken whole only when both sides start one here. A digit facing any other
    // character falls to the byte comparison below, so "1.10" against "1.9" compares runs 1 and 1,
    // then '.', then 10 against 9, giving 1.
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      std::size_t je = j;
      while (je < b.size() && isDigit(b[je])) ++je;
      if (const int c = compareDigitRuns(a.substr(i, ie - i), b.substr(j, je - j)); c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // When one side runs out first, the longer one sorts after it, so "1.2" < "1.2.1". When both run
  // out, the result is equal, which also makes "1.02" equal "1.2".
  const bool aLeft = i < a.size();
  const bool bLeft = j < b.size();
  if (aLeft == bLeft) return 0;
  return aLeft ? 1 : -1;
}

bool isVersion(std::optional<std::string_view> a, std::optional<std::string_view> greaterThan) {
  // A missing threshold is met by anything, a missing a included, because this check comes before
  // the one on a.
  if (!greaterThan) return true;
  if (!a) return false;
  return compareVersions(*a, *greaterThan) >= 0;
}

bool Utilities::isVersion(std::optional<std::string_view> a, std::optional<std::string_view> greaterThan) {
  return lv::isVersion(a, greaterThan);
}

}  // namespace lv
