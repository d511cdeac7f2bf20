#include "core/JsonSerialiser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "core/StackTrace.h"
#include "core/Log.h"

namespace lv {
namespace {

using json = nlohmann::json;

// The DOM builder of the JSON library with a ceiling on nesting, so that a hostile
// request cannot make later recursive walks (logging, canonical text) overflow the stack.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  // Passing false makes parse errors set is_errored instead of throwing, and getJsonRequest checks
  // that flag.
  explicit BoundedDomBuilder(json& result) : Base(result, false) {}

  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  // Depth counts open objects and arrays together. Returning false stops the SAX parse at the
  // first container past kMaxNesting.
  bool enter() {
    if (++depth_ > JsonSerialiser::kMaxNesting) tooDeep_ = true;
    return !tooDeep_;
  }
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

// Decodes one UTF-8 sequence at s[i]; returns its length and sets cp, or throws on bytes
// that are not well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF).
std::size_t decodeUtf8(const std::string& s, std::size_t i, std::uint32_t& cp) {
  // Only lead bytes of 0x80 and above reach here; toUtf16 and writeString handle ASCII themselves.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t len;
  std::uint32_t min;
  // 0xC0 and 0xC1 are excluded because they could only begin overlong two-byte forms. Leads above
  // 0xF4 would exceed U+10FFFF.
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
    // For C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` catches the overlong three- and four-byte forms, for example E0 80 80, which gives cp 0,
  // below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    throw std::invalid_argument("text is not valid UTF-8");
  return len;
}

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (cp >= 0x80) len = decodeUtf8(s, i, cp);
    // Characters beyond the BMP become a surrogate pair: U+1F600 gives 0xF600, then 0xD800 + 0x3D
    // = D83D and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// Keys are ordered by UTF-16 code units. The library's map orders by UTF-8 bytes, which
// agrees except between characters beyond the BMP and those from U+E000 up, whose UTF-8
// lead bytes are 0xEE and above.
bool needsUtf16Order(const json::object_t& object) {
  // Continuation bytes never reach 0xC0, so only lead bytes can trigger this. Each object is
  // checked on its own when it is written.
  for (const auto& [key, value] : object)
    for (char c : key)
      if (static_cast<unsigned char>(c) >= 0xEE) return true;
  return false;
}

class CanonicalWriter {
 public:
  CanonicalWriter(std::string& out, bool asciiOnly) : out_(out), asciiOnly_(asciiOnly) {}

  // depth is the container's nesting level, with the top object at 0, so enter throws once depth
  // reaches kMaxNesting.
  void write(const json& value, std::size_t depth) {
    switch (value.type()) {
      case json::value_t::object: {
        enter(depth);
        const auto& object = *value.get_ptr<const json::object_t*>();
        out_ += '{';
        // Only objects with keys that can disagree pay for the UTF-16 copies. Other objects keep
        // the map's byte order, which matches code-unit order for them.
        if (needsUtf16Order(object)) {
          std::vector<std::pair<std::u16string, const json::object_t::value_type*>> members;
          for (const auto& member : object) members.emplace_back(toUtf16(member.first), &member);
          // Keys in an object map are unique, so no tie can occur and the sort needs no stability.
          std::sort(members.begin(), members.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
          bool first = true;
          for (const auto& m : members) writeMember(m.second->first, m.second->second, depth, first);
        } else {
          bool first = true;
          for (const auto& [key, member] : object) writeMember(key, member, depth, first);
        }
        out_ += '}';
        break;
      }
      case json::value_t::array: {
        enter(depth);
        out_ += '[';
        bool first = true;
        for (const auto& element : value) {
          if (!first) out_ += ',';
          first = false;
          write(element, depth + 1);
        }
        out_ += ']';
        break;
      }
      case json::value_t::string:
        writeString(value.get_ref<const std::string&>());
        break;
      case json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case json::value_t::null:
        out_ += "null";
        break;
      case json::value_t::number_integer:
        writeNumber(value.get<std::int64_t>());
        break;
      case json::value_t::number_unsigned:
        writeNumber(value.get<std::uint64_t>());
        break;
      case json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d)) throw std::invalid_argument("number is not finite");
        // std::to_chars picks the shortest round-tripping text, so 1.0 is written as 1.
        writeNumber(d);  // shortest form that reads back as the same value
        break;
      }
      default:
        throw std::invalid_argument("value has no JSON text form");
    }
  }

 private:
  static void enter(std::size_t depth) {
    if (depth >= JsonSerialiser::kMaxNesting) throw std::length_error("JSON nested too deeply");
  }

  void writeMember(const std::string& key, const json& value, std::size_t depth, bool& first) {
    if (!first) out_ += ',';
    first = false;
    writeString(key);
    out_ += ':';
    write(value, depth + 1);
  }

  template <typename Number>
  void writeNumber(Number n) {
    // Large enough for any 64-bit integer and for the longest shortest-form double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    if (result.ec != std::errc()) throw std::invalid_argument("number cannot be written");
    out_.append(buffer, result.ptr);
  }

  void writeUnit(std::uint32_t unit) {
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    const char escape[] = {'\\', 'u', kUpperHex[(unit >> 12) & 0xF], kUpperHex[(unit >> 8) & 0xF],
                           kUpperHex[(unit >> 4) & 0xF], kUpperHex[unit & 0xF]};
    out_.append(escape, sizeof escape);
  }

  void writeString(const std::string& s) {
    out_ += '"';
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      // Copy runs that need nothing done in one go.
      std::size_t run = i;
      while (run < n) {
        const auto c = static_cast<unsigned char>(s[run]);
        // DEL (0x7F) and '/' pass through unescaped.
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++run;
      }
      out_.append(s, i, run - i);
      i = run;
      if (i == n) break;
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        writeControlOrQuote(c);
        ++i;
        continue;
      }
      std::uint32_t cp = 0;
      // Malformed UTF-8 in any key or value throws here, so writeText returns nothing for the
      // whole document.
      const std::size_t len = decodeUtf8(s, i, cp);
      if (!asciiOnly_) {
        out_.append(s, i, len);
      } else if (cp < 0x10000) {
        writeUnit(cp);
      } else {
        cp -= 0x10000;
        writeUnit(0xD800 + (cp >> 10));
        writeUnit(0xDC00 + (cp & 0x3FF));
      }
      i += len;
    }
    out_ += '"';
  }

  // What a JSON writer escapes in ASCII; "/" is not among it.
  void writeControlOrQuote(unsigned char c) {
    switch (c) {
      case '"': out_ += "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\f': out_ += "\\f"; return;
      case '\n': out_ += "\\n"; return;
      case '\r': out_ += "\\r"; return;
      case '\t': out_ += "\\t"; return;
      default: {
        static constexpr char kLowerHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0xF]};
        out_.append(escape, sizeof escape);
      }
    }
  }

  std::string& out_;
  const bool asciiOnly_;
};

std::optional<std::string> writeText(const json& dictionary, bool asciiOnly) {
  try {
    // Only an object is written; an array or scalar at the top logs its type and yields nothing.
    if (!dictionary.is_object()) {
      LV_LOG_ERROR("Unable to write JSON text: the value is a {}, not an object", dictionary.type_name());
      return std::nullopt;
    }
    std::string out;
    out.reserve(1024);
    CanonicalWriter(out, asciiOnly).write(dictionary, 0);
    return out;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while writing JSON text. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

}  // namespace

JsonSerialiser::RequestType JsonSerialiser::getRequestType(const json& request) {
  try {
    const auto request_ = request.find("client-action-request");
    // Each missing member, or member of the wrong type, gives unknown rather than an exception.
    if (request_ == request.end() || !request_->is_object()) return RequestType::unknown;
    const auto action = request_->find("action");
    if (action == request_->end() || !action->is_string()) return RequestType::unknown;
    const auto& name = action->get_ref<const std::string&>();
    if (name == "validate") return RequestType::validate;
    if (name == "application-launch") return RequestType::applicationLaunch;
    if (name == "multi-launch") return RequestType::multiLaunch;
    if (name == "retrieve-message") return RequestType::retrieveMessage;
    if (name == "jamf-enroll") return RequestType::jamfEnroll;
    if (name == "get-launch-info") return RequestType::getLaunchInfo;
    return RequestType::unknown;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while reading the request action. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return RequestType::unknown;
  }
}

std::optional<json> JsonSerialiser::getJsonRequest(std::string_view data) {
  try {
    json document;
    BoundedDomBuilder builder(document);
    // A parse stopped by the depth limit, or one that recorded an error, yields nothing.
    if (!json::sax_parse(data.data(), data.data() + data.size(), &builder) || builder.is_errored() ||
        builder.tooDeep())
      return std::nullopt;
    if (!document.is_object()) return std::nullopt;
    const auto request = document.find("client-action-request");
    if (request == document.end() || !request->is_object()) return std::nullopt;
    const auto format = request->find("message-format");
    if (format == request->end() || !format->is_string()) return std::nullopt;
    const auto& text = format->get_ref<const std::string&>();
    // Only these two message formats are accepted; any other value, including an empty one,
    // rejects the document.
    if (text != "1.0" && text != "1.1") return std::nullopt;
    return document;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while parsing the request. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

std::optional<std::string> JsonSerialiser::getJsonString(const json& dictionary) {
  // The ASCII-only text, the form whose signature the delegate checks.
  return writeText(dictionary, true);
}

std::optional<std::string> JsonSerialiser::getDataFromDictionary(const json& dictionary) {
  // The same canonical text, with non-ASCII characters kept as raw UTF-8.
  return writeText(dictionary, false);
}

}  // namespace lv
