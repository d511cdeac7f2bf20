#include "core/wire/JsonText.h"

#include <array>
#include <bit>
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

char* writeUnit(char* out, std::uint32_t unit) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kUpperHex[(unit >> 12) & 0xF];
  out[3] = kUpperHex[(unit >> 8) & 0xF];
  out[4] = kUpperHex[(unit >> 4) & 0xF];
  out[5] = kUpperHex[unit & 0xF];
  return out + 6;
}

// What a JSON writer escapes in ASCII; "/" is not among it.
char* writeControlOrQuote(char* out, unsigned char c) {
  char shortForm = 0;
  switch (c) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '\b': shortForm = 'b'; break;
    case '\f': shortForm = 'f'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default: {
      static constexpr char kLowerHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0xF]};
      std::memcpy(out, escape, sizeof escape);
      return out + sizeof escape;
    }
  }
  out[0] = '\\';
  out[1] = shortForm;
  return out + 2;
}

// How many of the eight bytes of `w` (the first in the low byte) come before the first
// stop byte.
std::size_t plainBytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // The high bit of a byte below 0x20, at or above 0x80, or equal to a quote or a
  // backslash; borrows can only mark bytes after the first such byte.
  const std::uint64_t hit =
      ((w - kOnes * 0x20) | w | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
  return hit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(hit) >> 3);
}

// The first eight bytes at `p`, or the `n` there are followed by zeros, the first in the
// low byte (little-endian machines). Shorter reads overlap rather than run past the end.
std::uint64_t firstEight(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    w = low | (static_cast<std::uint64_t>(high) << (8 * (n - 4)));
  } else if (n > 0) {
    const auto byte = [p](std::size_t k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])); };
    w = byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
  }
  return w;
}

// Copies the plain bytes from s[i] on and returns how many: eight at a time, each word
// stored whole (the room asked for covers the overshoot) and the cursor moved up to its
// first stop byte. Zeros past the end stop it there.
std::size_t copyPlain(char*& out, const char* p, std::size_t n, std::size_t i) {
  const std::size_t from = i;
#if defined(__SSE2__)
  // Sixteen at a time while sixteen are left.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    // Signed: bytes from 0x80 up count as below the space.
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
      out += plain;
      return i + plain - from;
    }
    out += 16;
    i += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (i < n) {
      const std::uint64_t w = firstEight(p + i, n - i);
      std::memcpy(out, &w, 8);
      const std::size_t plain = plainBytes(w);
      out += plain;
      i += plain;
      if (plain < 8) break;
    }
  } else {
    while (i < n && !kStop[static_cast<unsigned char>(p[i])]) *out++ = p[i++];
  }
  return i - from;
}

}  // namespace

namespace detail {

std::size_t writeSpecial(char*& out, std::string_view s, std::size_t i, bool asciiOnly) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    out = writeControlOrQuote(out, c);
    return i + 1;
  }
  std::uint32_t cp = 0;
  const std::size_t len = decodeUtf8(s, i, cp);
  if (!asciiOnly) {
    std::memcpy(out, s.data() + i, len);
    out += len;
  } else if (cp < 0x10000) {
    out = writeUnit(out, cp);
  } else {
    cp -= 0x10000;
    out = writeUnit(out, 0xD800 + (cp >> 10));
    out = writeUnit(out, 0xDC00 + (cp & 0x3FF));
  }
  return i + len;
}

}  // namespace detail

char* writeString(char* out, std::string_view s, bool asciiOnly) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  *out++ = '"';
  for (;;) {
    i += copyPlain(out, p, n, i);
    if (i >= n) break;
    i = detail::writeSpecial(out, s, i, asciiOnly);
  }
  *out++ = '"';
  return out;
}

void appendString(std::string& out, std::string_view text, bool asciiOnly) {
  const std::size_t used = out.size();
  out.resize(used + maxStringSize(text.size()));
  try {
    out.resize(static_cast<std::size_t>(writeString(out.data() + used, text, asciiOnly) - out.data()));
  } catch (...) {
    out.resize(used);
    throw;
  }
}

}  // namespace lv::json_text
