#pragma once
#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lv::json_text {

// The pieces every writer of request text shares, so that the canonical text and the
// logged text read the same whichever tree they are written from.

// Appends `text` as a JSON string: quote, backslash and control characters escaped as a
// JSON writer does (lower-case hexadecimal), "/" left alone. With `asciiOnly` every
// UTF-16 unit above 0x7F becomes \uXXXX in upper-case hexadecimal; otherwise the UTF-8
// bytes are copied. Throws std::invalid_argument on bytes that are not well-formed UTF-8.
void appendString(std::string& out, std::string_view text, bool asciiOnly);

// Orders UTF-8 texts by their UTF-16 code units, the order of the canonical text. It
// differs from byte order only between characters beyond the BMP and those from U+E000 up.
// A strict weak order on any bytes, so sorting text that later fails to write is safe.
bool utf16Less(std::string_view a, std::string_view b);

template <typename Number>
void appendNumber(std::string& out, Number n) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  if (result.ec != std::errc()) throw std::invalid_argument("number cannot be written");
  out.append(buffer, result.ptr);
}

}  // namespace lv::json_text
