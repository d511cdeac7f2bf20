/*
 * Parses decrypted portal requests under a nesting ceiling, classifies them by action, and writes
 * dictionaries as canonical JSON text. getJsonRequest feeds the bytes through BoundedDomBuilder
 * and then checks the request envelope; getRequestType reads the action from that document.
 * getJsonString and getDataFromDictionary both go through writeText, which drives CanonicalWriter
 * and turns any exception into a logged nothing. The parser and the writer both use kMaxNesting,
 * so the writer never refuses a parsed document for its depth.
 */
#include "core/wire/JsonSerialiser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "core/wire/JsonText.h"
#include "core/log/StackTrace.h"
#include "core/log/Log.h"

namespace lv {
namespace {

using json = nlohmann::json;

// The DOM builder of the JSON library with a ceiling on nesting, so that a hostile
// request cannot make later recursive walks (logging, canonical text) overflow the stack.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  // With exceptions off, a syntax error marks the builder as errored instead of throwing, and
  // getJsonRequest checks for that.
  explicit BoundedDomBuilder(json& result) : Base(result, false) {}

  // A false return from enter() stops the parse, so the base builder never sees the container that
  // went too deep.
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
  // Counts the container being opened, and once tooDeep_ is set it stays set: 512 nested "["
  // parse, while a 513th fails.
  bool enter() {
    if (++depth_ > JsonSerialiser::kMaxNesting) tooDeep_ = true;
    return !tooDeep_;
  }
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

// Writes compact text with no whitespace and object members in UTF-16 key order, appending to the
// caller's string; it throws on anything it cannot write canonically.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string& out, bool asciiOnly) : out_(out), asciiOnly_(asciiOnly) {}

  void write(const json& value, std::size_t depth) {
    switch (value.type()) {
      case json::value_t::object: {
        enter(depth);
        const auto& object = *value.get_ptr<const json::object_t*>();
        out_ += '{';
        // The library's map is in byte order; the canonical text is in UTF-16 order.
        std::vector<const json::object_t::value_type*> members;
        members.reserve(object.size());
        // The vector holds pointers to the members, so sorting moves no keys or values.
        for (const auto& member : object) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
          return json_text::utf16Less(a->first, b->first);
        });
        bool first = true;
        for (const auto* m : members) writeMember(m->first, m->second, depth, first);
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
        json_text::appendString(out_, value.get_ref<const std::string&>(), asciiOnly_);
        break;
      case json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case json::value_t::null:
        out_ += "null";
        break;
      case json::value_t::number_integer:
        json_text::appendNumber(out_, value.get<std::int64_t>());
        break;
      case json::value_t::number_unsigned:
        json_text::appendNumber(out_, value.get<std::uint64_t>());
        break;
      case json::value_t::number_float: {
        const double d = value.get<double>();
        // NaN and infinities have no JSON spelling; the throw reaches writeText, which returns
        // nothing.
        if (!std::isfinite(d)) throw std::invalid_argument("number is not finite");
        json_text::appendNumber(out_, d);  // shortest form that reads back as the same value
        break;
      }
      default:
        throw std::invalid_argument("value has no JSON text form");
    }
  }

 private:
  // depth counts the containers above this one, with the top object at 0, so levels 0 to 511 are
  // written: 512 in all, the same limit the parser lets through.
  static void enter(std::size_t depth) {
    if (depth >= JsonSerialiser::kMaxNesting) throw std::length_error("JSON nested too deeply");
  }

  void writeMember(const std::string& key, const json& value, std::size_t depth, bool& first) {
    if (!first) out_ += ',';
    first = false;
    json_text::appendString(out_, key, asciiOnly_);
    out_ += ':';
    write(value, depth + 1);
  }

  std::string& out_;
  const bool asciiOnly_;
};

// Only an object is accepted at the top. Invalid UTF-8 in a key or string, a non-finite number,
// excess depth or an unwritable type all throw out of CanonicalWriter and end here, logged, as
// nothing; any partial text is dropped.
std::optional<std::string> writeText(const json& dictionary, bool asciiOnly) {
  try {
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

// Names match exactly and case-sensitively. A missing or non-object envelope, a non-string action
// or an unlisted name all give unknown.
JsonSerialiser::RequestType JsonSerialiser::getRequestType(const json& request) {
  try {
    const auto request_ = request.find("client-action-request");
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
    // sax_parse returns false on a syntax error or when the builder stops it for depth; the
    // builder's flags are checked as well.
    if (!json::sax_parse(data.data(), data.data() + data.size(), &builder) || builder.is_errored() ||
        builder.tooDeep())
      return std::nullopt;
    if (!document.is_object()) return std::nullopt;
    const auto request = document.find("client-action-request");
    if (request == document.end() || !request->is_object()) return std::nullopt;
    const auto format = request->find("message-format");
    if (format == request->end() || !format->is_string()) return std::nullopt;
    const auto& text = format->get_ref<const std::string&>();
    // Only the strings "1.0" and "1.1" pass; the number 1.1 or the string "1.10" is refused.
    if (text != "1.0" && text != "1.1") return std::nullopt;
    return document;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while parsing the request. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

std::optional<std::string> JsonSerialiser::getJsonString(const json& dictionary) {
  return writeText(dictionary, true);
}

// Key order and the escapes for quotes, backslashes and control bytes are the same; non-ASCII text
// is validated and then copied as its UTF-8 bytes.
std::optional<std::string> JsonSerialiser::getDataFromDictionary(const json& dictionary) {
  return writeText(dictionary, false);
}

}  // namespace lv
