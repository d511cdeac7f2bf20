/*
 * Reads a table of key = value; entries into a map that answers lookups by key and falls back to
 * the key itself. load reads the file whole, and parse decodes its bytes to UTF-8 by byte-order
 * mark. The Parser then walks the text once with a single position, skipping whitespace and
 * comments between tokens and turning quoted escapes into UTF-8. Any syntax error or odd-length
 * UTF-16 makes the whole result nothing, never a partial map.
 */
#include "Localization.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace lv {
namespace {

void appendUtf8(std::string& out, char32_t cp) {
  // Values beyond Unicode and lone surrogate halves become U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> utf16ToUtf8(const std::string& bytes, std::size_t start, bool bigEndian) {
  // An odd number of bytes after the mark cannot be UTF-16, so the whole table fails.
  if ((bytes.size() - start) % 2 != 0) return std::nullopt;
  std::string out;
  auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = start; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A high surrogate without a partner falls through and becomes
    // U+FFFD. The i + 3 check keeps the second unit in range.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The file's text as UTF-8: a byte-order mark says UTF-16; without one, zero bytes in
// the first pair give UTF-16 away.
std::optional<std::string> decode(const std::string& bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return utf16ToUtf8(bytes, 2, false);
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return utf16ToUtf8(bytes, 2, true);
  // A UTF-8 mark is only stripped; the rest is taken as is, with no check of its encoding.
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return bytes.substr(3);
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    if (byte(0) != 0 && byte(1) == 0) return utf16ToUtf8(bytes, 0, false);
    if (byte(0) == 0 && byte(1) != 0) return utf16ToUtf8(bytes, 0, true);
  }
  // Without a mark or a zero byte in the first pair, the bytes pass through unchanged.
  return bytes;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  std::optional<std::map<std::string, std::string>> parse() {
    std::map<std::string, std::string> entries;
    for (;;) {
      // Each entry is a key, then optionally "=" and a value, then ";", with comments allowed
      // between tokens. Reaching the end of the text where a key would start ends the table.
      if (!skipSpaceAndComments()) return std::nullopt;
      if (pos_ >= s_.size()) return entries;
      auto key = token();
      if (!key || !skipSpaceAndComments()) return std::nullopt;
      std::string value;
      if (peek() == '=') {
        ++pos_;
        if (!skipSpaceAndComments()) return std::nullopt;
        auto v = token();
        if (!v || !skipSpaceAndComments()) return std::nullopt;
        value = std::move(*v);
      } else {
        value = *key;  // "key"; alone stands for itself
      }
      if (peek() != ';') return std::nullopt;
      ++pos_;
      // A later duplicate key overwrites the earlier value.
      entries[*key] = std::move(value);
    }
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // False on a comment that never ends.
  bool skipSpaceAndComments() {
    for (;;) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                  s_[pos_] == '\r' || s_[pos_] == '\f' || s_[pos_] == '\v'))
        ++pos_;
      // A line comment may end the text without a newline; only an unclosed block comment fails.
      if (s_.compare(pos_, 2, "//") == 0) {
        const auto end = s_.find('\n', pos_);
        pos_ = end == std::string::npos ? s_.size() : end + 1;
      } else if (s_.compare(pos_, 2, "/*") == 0) {
        const auto end = s_.find("*/", pos_ + 2);
        if (end == std::string::npos) return false;
        pos_ = end + 2;
      } else {
        return true;
      }
    }
  }

  static bool bareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
  }

  std::optional<std::string> token() {
    if (peek() == '"') return quoted();
    const auto start = pos_;
    while (pos_ < s_.size() && bareChar(s_[pos_])) {
      // A bare token stops where a comment begins, so abc//x reads abc and then a comment, while a
      // lone "/" stays inside the token.
      if (s_.compare(pos_, 2, "//") == 0 || s_.compare(pos_, 2, "/*") == 0) break;
      ++pos_;
    }
    // An empty token, as at "=", ";" or the end of the text, is a syntax error.
    if (pos_ == start) return std::nullopt;
    return s_.substr(start, pos_ - start);
  }

  std::optional<unsigned> hex(std::size_t count) {
    // Fails without moving pos_ when fewer than count characters remain or one is not a hex digit.
    // Four bits are added per digit, so "00e9" gives 0xE9.
    if (pos_ + count > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = s_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    pos_ += count;
    return v;
  }

  std::optional<std::string> quoted() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      const char e = s_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'U':
        case 'u': {
          auto unit = hex(4);
          if (!unit) return std::nullopt;
          char32_t cp = *unit;
          // A surrogate pair arrives as two escapes.
          if (cp >= 0xD800 && cp <= 0xDBFF &&
              (s_.compare(pos_, 2, "\\U") == 0 || s_.compare(pos_, 2, "\\u") == 0)) {
            // The position is saved so that an escape that is not a low surrogate is read again as
            // its own escape, and the lone high surrogate becomes U+FFFD.
            const auto save = pos_;
            pos_ += 2;
            auto low = hex(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            else
              pos_ = save;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          // Takes up to three octal digits, so \101 gives 65, the letter A. The value is encoded
          // as a code point, so \377 gives two UTF-8 bytes.
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++i)
              v = v * 8 + static_cast<unsigned>(s_[pos_++] - '0');
            appendUtf8(out, v);
          } else {
            out += e;  // \" \\ \' and any other character stand for themselves
          }
      }
    }
    return std::nullopt;  // no closing quote
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<LocalizationTable> LocalizationTable::parse(const std::string& contents) {
  const auto text = decode(contents);
  if (!text) return std::nullopt;
  // Parser keeps a reference to the text, so the decoded string must outlive the parse, as it does
  // here.
  auto entries = Parser(*text).parse();
  if (!entries) return std::nullopt;
  LocalizationTable table;
  table.entries_ = std::move(*entries);
  return table;
}

std::optional<LocalizationTable> LocalizationTable::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  // The file is read whole and in binary, so decode sees the raw byte-order mark and every byte of
  // UTF-16.
  contents << in.rdbuf();
  return parse(contents.str());
}

std::string LocalizationTable::text(const std::string& key) const {
  const auto it = entries_.find(key);
  // A missing key returns the key itself, so an untranslated text shows its key.
  return it == entries_.end() ? key : it->second;
}

bool LocalizationTable::has(const std::string& key) const { return entries_.count(key) != 0; }

}  // namespace lv
