#pragma once
#include <array>
#include <bit>
#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lv::json_text {

// The pieces every writer of request text shares, so that the canonical text and the
// logged text read the same whichever tree they are written from.

// Appends `text` as a JSON string: quote, backslash and control characters escaped as a
// JSON writer does (lower-case hexadecimal), "/" left alone. With `asciiOnly` every
// UTF-16 unit above 0x7F becomes \uXXXX in upper-case hexadecimal; otherwise the UTF-8
// bytes are copied. Throws std::invalid_argument on bytes that are not well-formed UTF-8.
void appendString(std::string& out, std::string_view text, bool asciiOnly);

// The room writeString needs for a string of `size` bytes: the most it takes written (a
// control character becomes six) and the slack of sixteen-byte stores.
constexpr std::size_t maxStringSize(std::size_t size) { return 6 * size + 18; }

// appendString into a buffer with room for maxStringSize(text.size()) bytes at `out`;
// returns the end of what it wrote. Bytes past that end may have been overwritten.
char* writeString(char* out, std::string_view text, bool asciiOnly);

namespace detail {
// Writes the character at s[i], which is not plain, and returns the place after it in `s`.
std::size_t writeSpecial(char*& out, std::string_view s, std::size_t i, bool asciiOnly);
}  // namespace detail

// writeString for well-formed UTF-8 that may be read up to sixteen bytes past its end (a
// parser's padded string buffer): most strings then take a single round, and the UTF-8
// form copies what is beyond ASCII without checking it again. Inline: a request has
// dozens of short strings.
inline char* writePaddedString(char* out, std::string_view s, bool asciiOnly) {
#if defined(__SSE2__)
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  *out++ = '"';
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;;) {
    // Sixteen bytes at a time, the last ones past the end of the text: the end is a stop
    // of its own, so a short text takes one round.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    // For the ASCII form bytes from 0x80 up stop too (signed, they are below the space);
    // the UTF-8 form copies them, the text being well-formed.
    const __m128i low = asciiOnly ? _mm_cmplt_epi8(v, space) : _mm_cmpeq_epi8(_mm_subs_epu8(v, lastControl), zero);
    const __m128i stop = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (n - i < 16) mask |= 1u << (n - i);
    if (mask == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
    out += plain;
    i += plain;
    if (i == n) break;
    i = detail::writeSpecial(out, s, i, asciiOnly);
    if (i == n) break;
  }
  *out++ = '"';
  return out;
#else
  return writeString(out, s, asciiOnly);
#endif
}

namespace detail {
// Byte ranks under which byte-wise comparison gives UTF-16 order for UTF-8 text: the lead
// bytes of U+E000..U+FFFF (0xEE, 0xEF) go after those of the supplementary planes.
constexpr std::array<unsigned char, 256> makeRanks() {
  std::array<unsigned char, 256> rank{};
  for (int b = 0; b < 256; ++b) rank[b] = static_cast<unsigned char>(b < 0xEE ? b : b - 2);
  rank[0xEE] = 0xFE;
  rank[0xEF] = 0xFF;
  return rank;
}
inline constexpr auto kUtf16Rank = makeRanks();
}  // namespace detail

// Orders UTF-8 texts by their UTF-16 code units, the order of the canonical text. It
// differs from byte order only between characters beyond the BMP and those from U+E000 up.
// A strict weak order on any bytes, so sorting text that later fails to write is safe.
inline bool utf16Less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  return detail::kUtf16Rank[static_cast<unsigned char>(a[i])] < detail::kUtf16Rank[static_cast<unsigned char>(b[i])];
}

template <typename Number>
void appendNumber(std::string& out, Number n) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  if (result.ec != std::errc()) throw std::invalid_argument("number cannot be written");
  out.append(buffer, result.ptr);
}

}  // namespace lv::json_text
