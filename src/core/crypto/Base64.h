#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lv::base64 {

// Standard alphabet with padding.
std::string encode(std::string_view bytes);
// Strict: standard alphabet, length a multiple of 4, padding only at the end. Any other
// character (line breaks, blanks, the URL-safe alphabet) gives nothing.
std::optional<std::string> decodeStrict(std::string_view text);

}  // namespace lv::base64
