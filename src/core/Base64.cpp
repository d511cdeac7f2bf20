/*
 * Standard Base64 with the "+/" alphabet and "=" padding. encode turns each 3 bytes into 4
 * characters and pads the last group, and decodeStrict rejects any text that is not whole padded
 * groups of alphabet characters. Both share kAlphabet, and the decode table is derived from it at
 * compile time.
 */
#include "Base64.h"

#include <array>
#include <cstdint>

namespace lv::base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 for any byte outside the alphabet. The -1 entry for '='
// is never read, because decodeStrict handles padding before the lookup.
constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = makeTable();
}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // One output group per started input group, so 5 bytes reserve (5+2)/3*4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size so that short inputs do not underflow. For 5 bytes the loop runs once,
  // with i = 0, and leaves rest = 2.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> decodeStrict(std::string_view text) {
  // Empty text passes and yields an empty string. Any length that is not a multiple of 4 fails.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      unsigned char c = static_cast<unsigned char>(text[i + j]);
      int v;
      if (c == '=') {
        // Padding only in the last two places of the last group, and nothing after it.
        if (!last || j < 2) return std::nullopt;
        ++pad;
        v = 0;
      } else {
        // A data character after '=' in the same group fails, so "xx=x" is refused.
        if (pad > 0) return std::nullopt;
        v = kTable[c];
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // One '=' drops the last byte and two drop the last two, so "xxx=" yields 2 bytes.
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace lv::base64
