/*
 * Converts property lists to and from JSON through libplist. parse() and readFile() turn binary or
 * XML input into JSON, and toXml() and writeFileAtomically() go the other way. Types JSON lacks
 * get fixed forms: data becomes an object whose only key is "$data", holding base64 text; a date
 * becomes UTC text; a UID becomes {"CF$UID": n}. Both walks stop past kMaxDepth and return nothing
 * when any node cannot be converted, so a result is either whole or absent. libplist nodes and
 * buffers are owned by unique_ptr deleters that pass them to plist_free or free.
 */
#include "PropertyList.h"

#include "AtomicFile.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace lv::plist {
namespace {

using nlohmann::json;

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr std::int64_t kPlistEpoch = 978307200;
// Deeper nesting than any real settings file; stops hostile input from exhausting the stack.
constexpr int kMaxDepth = 200;
// readFile checks this 64 MiB limit before reading the whole file into memory.
constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;
// An object whose single key is this name is written back as data. Any other object becomes a
// dictionary.
constexpr char kDataKey[] = "$data";

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, CFree>;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3 bytes become 4 characters. A last group of 1 byte ends in "==", and a group of 2 bytes
// ends in "=".
std::string base64Encode(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

// Decoding is strict: the length must be a multiple of 4, and any character outside the alphabet,
// including whitespace, refuses the whole text.
std::optional<std::string> base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t triple = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t v = 0;
      if (c == '=') {
        // Padding only in the last two places of the last group.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
        if (at == nullptr) return std::nullopt;
        v = static_cast<std::uint32_t>(at - kAlphabet);
      }
      // A padding character adds 0, so after four characters triple holds 24 bits. Each '='
      // removes one output byte, so "QQ==" decodes to one byte.
      triple = (triple << 6) | v;
    }
    out += static_cast<char>((triple >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((triple >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(triple & 0xFF);
  }
  return out;
}

// sec counts from the property-list epoch, and usec is dropped. sec 0 gives
// "2001-01-01T00:00:00Z".
std::string isoDate(std::int32_t sec) {
  const std::time_t unixTime = static_cast<std::time_t>(sec) + kPlistEpoch;
  std::tm tm{};
  ::gmtime_r(&unixTime, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::optional<json> toJson(plist_t node, int depth) {
  if (node == nullptr || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return json(v != 0);
    }
    case PLIST_UINT: {
      // One integer type holds both signs; values past INT64_MAX are rare enough to
      // read as their signed bit pattern.
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return json(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return json(v);
    }
    case PLIST_STRING: {
      // The copying getter asserts on a raw NUL byte in XML text, whose recorded length
      // then runs past it; the text ends at the NUL.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return json(s ? std::string(s, ::strnlen(s, static_cast<std::size_t>(length))) : std::string());
    }
    case PLIST_KEY: {
      char* raw = nullptr;
      plist_get_key_val(node, &raw);
      CString s(raw);
      // A key the getter did not hand out reads as the empty string.
      return json(std::string(s ? s.get() : ""));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return json(isoDate(sec));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      CString bytes(raw);
      // Example: the 2 data bytes 0x00 0x01 give {"$data": "AAE="}.
      return json{{kDataKey, base64Encode(reinterpret_cast<const unsigned char*>(bytes.get()),
                                          bytes ? static_cast<std::size_t>(length) : 0)}};
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      return json{{"CF$UID", v}};
    }
    case PLIST_ARRAY: {
      json out = json::array();
      const uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        auto item = toJson(plist_array_get_item(node, i), depth + 1);
        // One child that cannot be converted makes the whole list fail.
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      return out;
    }
    case PLIST_DICT: {
      json out = json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // A dictionary that yields no iterator reads as empty.
      if (it == nullptr) return out;
      std::unique_ptr<void, CFree> iter(it);
      for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &rawKey, &value);
        CString key(rawKey);
        // Each pass frees its key through CString. The loop ends when no value is handed out.
        if (value == nullptr) break;
        auto item = toJson(value, depth + 1);
        // If the same key appears twice, the later value replaces the earlier one through out[].
        if (!item || !key) return std::nullopt;
        out[key.get()] = std::move(*item);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

Node fromJson(const json& value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case json::value_t::boolean:
      return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    case json::value_t::number_integer:
      // A negative value is stored as its unsigned bit pattern, which toJson reads back as the
      // same signed value (-1 becomes 2^64-1 and then -1 again).
      return Node(plist_new_uint(static_cast<uint64_t>(value.get<std::int64_t>())));
    case json::value_t::number_unsigned:
      return Node(plist_new_uint(value.get<std::uint64_t>()));
    case json::value_t::number_float:
      return Node(plist_new_real(value.get<double>()));
    case json::value_t::string:
      // plist_new_string takes a C string, so the text ends at its first NUL.
      return Node(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case json::value_t::array: {
      Node out(plist_new_array());
      for (const auto& item : value) {
        Node child = fromJson(item, depth + 1);
        if (!child) return nullptr;
        plist_array_append_item(out.get(), child.release());
      }
      return out;
    }
    case json::value_t::object: {
      // A "$data" value that is not a string, or not valid base64, fails the whole conversion
      // instead of becoming a dictionary.
      if (value.size() == 1 && value.contains(kDataKey)) {
        const auto& text = value[kDataKey];
        if (!text.is_string()) return nullptr;
        auto bytes = base64Decode(text.get<std::string>());
        if (!bytes) return nullptr;
        return Node(plist_new_data(bytes->data(), bytes->size()));
      }
      Node out(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        Node child = fromJson(item, depth + 1);
        if (!child) return nullptr;
        plist_dict_set_item(out.get(), key.c_str(), child.release());
      }
      return out;
    }
    default:  // null and discarded values have no property-list form
      return nullptr;
  }
}

bool holdsNul(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  // If no XML comes back, the list counts as holding a NUL, so parse() refuses it.
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return true;
  const bool nul = std::memchr(xml, '\0', length) != nullptr;
  plist_to_xml_free(xml);
  return nul;
}

}  // namespace

std::optional<nlohmann::json> parse(const std::string& bytes) {
  // libplist takes a 32-bit length, so empty input and input longer than 4 GiB are refused before
  // any parsing.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  Node owned(root);
  if (!owned) return std::nullopt;
  // libplist asserts when handing out a dictionary key that holds U+0000, which only
  // binary input can carry; its XML form shows such a NUL, so those lists are refused.
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) && holdsNul(owned.get()))
    return std::nullopt;
  return toJson(owned.get(), 0);
}

std::optional<nlohmann::json> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  // is_regular_file follows links; folders, devices and missing paths give nothing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return parse(contents.str());
}

std::optional<std::string> toXml(const nlohmann::json& value) {
  Node node = fromJson(value, 0);
  if (!node) return std::nullopt;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node.get(), &xml, &length);
  if (xml == nullptr) return std::nullopt;
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

bool writeFileAtomically(const std::filesystem::path& path, const nlohmann::json& value) {
  const auto xml = toXml(value);
  // The XML replaces the file as a whole with mode 0644. A value that cannot be converted leaves
  // the file untouched.
  return xml && replaceFileAtomically(path, *xml, 0644);
}

bool setPermissions(const std::filesystem::path& path, unsigned mode) {
  // Only the permission and special bits of mode are applied.
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

}  // namespace lv::plist
