/*
 * Converts bytes to standard padded Base64 and back. encode works through whole 3-byte groups,
 * then emits 2 or 3 characters plus "=" padding for a leftover of 1 or 2 bytes. decodeStrict maps
 * characters through a 256-entry table built at compile time from the same alphabet, where -1
 * marks anything outside it. It decodes every group but the last in a fast loop, then checks the
 * last group's padding on its own and trims the output by the number of "=".
 */
#include "core/crypto/Base64.h"

#include <array>
#include <cstdint>

namespace lv::base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. Every byte outside the 64 letters, "=" included, maps to -1.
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
  // Four characters per started 3-byte group: 5 bytes reserve (7/3)*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte, for example 0xFF: n = 0xFF0000 gives indices 63 and 48, which encode as
  // "/w==".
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
  // Any length that is not a multiple of 4 is refused outright, so line breaks or missing padding
  // fail here.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // Written in place: an envelope is a few kilobytes, and appending byte by byte cost more
  // than the cipher that follows.
  std::string out(text.size() / 4 * 3, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // The offset of the final group, which always exists once the text is non-empty.
  const std::size_t last = text.size() - 4;
  // Every group but the last holds four characters of the alphabet ("=" is not among them).
  for (std::size_t i = 0; i < last; i += 4, o += 3) {
    const int a = kTable[in[i]];
    const int b = kTable[in[i + 1]];
    const int c = kTable[in[i + 2]];
    const int d = kTable[in[i + 3]];
    // A -1 sets the sign bit, so the OR goes negative when any of the four characters is foreign.
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto n = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    o[0] = static_cast<char>(n >> 16);
    o[1] = static_cast<char>(n >> 8);
    o[2] = static_cast<char>(n);
  }
  // Padding only in the last two places of the last group, and nothing after it.
  int pad = 0;
  std::uint32_t n = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const unsigned char c = in[last + j];
    int v = 0;
    if (c == '=') {
      // "=" in the first or second place of the last group is refused, since one byte needs two
      // characters.
      if (j < 2) return std::nullopt;
      ++pad;
    } else {
      // Any letter after an "=" is refused, so "ab=c" gives nothing.
      if (pad > 0) return std::nullopt;
      v = kTable[c];
      if (v < 0) return std::nullopt;
    }
    // An "=" adds six zero bits, keeping the three-byte shape. "QQ==" gives n = 0x410000, and
    // bytes 0x41, 0, 0.
    n = (n << 6) | static_cast<std::uint32_t>(v);
  }
  o[0] = static_cast<char>(n >> 16);
  o[1] = static_cast<char>(n >> 8);
  o[2] = static_cast<char>(n);
  // One "=" drops one byte and two drop two, so "QQ==" leaves the single byte 0x41.
  out.resize(out.size() - static_cast<std::size_t>(pad));
  return out;
}

}  // namespace lv::base64
