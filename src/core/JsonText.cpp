#include "core/JsonText.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace lv::json_text {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length and sets cp, or throws on bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF).
std::size_t decodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t len;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    throw std::invalid_argument("text is not valid UTF-8");
  }
  if (i + len > s.size()) throw std::invalid_argument("text is not valid UTF-8");
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) throw std::invalid_argument("text is not valid UTF-8");
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    throw std::invalid_argument("text is not valid UTF-8");
  return len;
}

// Bytes that end a run of characters copied as they stand. Non-ASCII bytes end it in both
// forms: the UTF-8 is checked either way.
constexpr std::array<bool, 256> makeStops() {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stop;
}
constexpr auto kStop = makeStops();

void appendUnit(std::string& out, std::uint32_t unit) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  const char escape[] = {'\\', 'u', kUpperHex[(unit >> 12) & 0xF], kUpperHex[(unit >> 8) & 0xF],
                         kUpperHex[(unit >> 4) & 0xF], kUpperHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// What a JSON writer escapes in ASCII; "/" is not among it.
void appendControlOrQuote(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kLowerHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// Byte ranks under which byte-wise comparison gives UTF-16 order for UTF-8 text: the lead
// bytes of U+E000..U+FFFF (0xEE, 0xEF) go after those of the supplementary planes.
constexpr std::array<unsigned char, 256> makeRanks() {
  std::array<unsigned char, 256> rank{};
  for (int b = 0; b < 256; ++b) rank[b] = static_cast<unsigned char>(b < 0xEE ? b : b - 2);
  rank[0xEE] = 0xFE;
  rank[0xEF] = 0xFF;
  return rank;
}
constexpr auto kUtf16Rank = makeRanks();

}  // namespace

void appendString(std::string& out, std::string_view s, bool asciiOnly) {
  out += '"';
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy runs that need nothing done in one go.
    std::size_t run = i;
    while (run < n && !kStop[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      appendControlOrQuote(out, c);
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = decodeUtf8(s, i, cp);
    if (!asciiOnly) {
      out.append(s.data() + i, len);
    } else if (cp < 0x10000) {
      appendUnit(out, cp);
    } else {
      cp -= 0x10000;
      appendUnit(out, 0xD800 + (cp >> 10));
      appendUnit(out, 0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  out += '"';
}

bool utf16Less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  return kUtf16Rank[static_cast<unsigned char>(a[i])] < kUtf16Rank[static_cast<unsigned char>(b[i])];
}

}  // namespace lv::json_text
