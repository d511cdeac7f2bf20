#include "core/PortalRequest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <simdjson.h>

#include "core/JsonSerialiser.h"
#include "core/JsonText.h"
#include "core/Log.h"
#include "core/StackTrace.h"

namespace lv {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;
using json = nlohmann::json;

// Requests are a few kilobytes. A parser kept per thread saves its buffers between
// requests; a larger text gets a parser of its own that goes away with the request.
constexpr std::size_t kKeptParserCapacity = 64 * 1024;

struct ParserSlot {
  simdjson::dom::parser parser;
  std::string padded;  // the text with the zeroed tail the parser reads past the end
  bool busy = false;
};

ParserSlot& threadSlot() {
  thread_local ParserSlot slot;
  return slot;
}

// Containers by value: a range loop over the accessor's result would outlive it.
object asObject(element v) { return v.get_object().value_unsafe(); }
simdjson::dom::array asArray(element v) { return v.get_array().value_unsafe(); }

// The last member of that name, as the JSON library keeps it when a name repeats.
std::optional<element> lastMember(object o, std::string_view key) {
  std::optional<element> found;
  for (auto field : o)
    if (field.key == key) found = field.value;
  return found;
}

enum class Shape { fast, needsLibrary, tooDeep };

// Whether the light tree gives exactly what the JSON library would: fractions and
// "-0" are written and typed by the library's own rules, so those documents go to it.
Shape inspect(element v, std::size_t depth, bool& zero) {
  switch (v.type()) {
    case element_type::OBJECT:
      if (depth >= JsonSerialiser::kMaxNesting) return Shape::tooDeep;
      for (auto field : asObject(v))
        if (auto s = inspect(field.value, depth + 1, zero); s != Shape::fast) return s;
      return Shape::fast;
    case element_type::ARRAY:
      if (depth >= JsonSerialiser::kMaxNesting) return Shape::tooDeep;
      for (auto item : asArray(v))
        if (auto s = inspect(item, depth + 1, zero); s != Shape::fast) return s;
      return Shape::fast;
    case element_type::DOUBLE:
      return Shape::needsLibrary;
    case element_type::INT64:
      if (v.get_int64().value_unsafe() == 0) zero = true;
      return Shape::fast;
    default:
      return Shape::fast;
  }
}

struct Member {
  std::string_view key;
  element value;
  std::size_t index;  // position in the text: of equal names the last one counts
};

// Writes a tree in compact form with the members of every object sorted, in UTF-16
// order for the canonical text or byte order for the logged text.
class TreeWriter {
 public:
  TreeWriter(std::string& out, bool canonical) : out_(out), canonical_(canonical) {}

  void write(element v) {
    switch (v.type()) {
      case element_type::OBJECT:
        writeObject(asObject(v));
        break;
      case element_type::ARRAY: {
        out_ += '[';
        bool first = true;
        for (auto item : asArray(v)) {
          if (!first) out_ += ',';
          first = false;
          write(item);
        }
        out_ += ']';
        break;
      }
      case element_type::STRING:
        json_text::appendString(out_, v.get_string().value_unsafe(), canonical_);
        break;
      case element_type::INT64:
        json_text::appendNumber(out_, v.get_int64().value_unsafe());
        break;
      case element_type::UINT64:
        json_text::appendNumber(out_, v.get_uint64().value_unsafe());
        break;
      case element_type::BOOL:
        out_ += v.get_bool().value_unsafe() ? "true" : "false";
        break;
      case element_type::NULL_VALUE:
        out_ += "null";
        break;
      default:  // fractions never reach here (inspect)
        throw std::invalid_argument("value has no JSON text form here");
    }
  }

 private:
  void writeObject(object o) {
    // Members are sorted in place in one scratch list shared by every depth.
    const std::size_t base = members_.size();
    std::size_t index = 0;
    for (auto field : o) members_.push_back({field.key, field.value, index++});
    const bool canonical = canonical_;
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
              [canonical](const Member& a, const Member& b) {
                if (a.key != b.key)
                  return canonical ? json_text::utf16Less(a.key, b.key) : a.key < b.key;
                return a.index < b.index;
              });
    out_ += '{';
    bool first = true;
    const std::size_t end = members_.size();
    for (std::size_t i = base; i < end; ++i) {
      if (i + 1 < end && members_[i + 1].key == members_[i].key) continue;
      if (!first) out_ += ',';
      first = false;
      json_text::appendString(out_, members_[i].key, canonical_);
      out_ += ':';
      write(members_[i].value);
    }
    out_ += '}';
    members_.resize(base);
  }

  std::string& out_;
  const bool canonical_;
  std::vector<Member> members_;
};

json toJson(element v) {
  switch (v.type()) {
    case element_type::OBJECT: {
      json result(json::value_t::object);
      auto& members = *result.get_ptr<json::object_t*>();
      for (auto field : asObject(v))
        members.insert_or_assign(std::string(field.key), toJson(field.value));
      return result;
    }
    case element_type::ARRAY: {
      json result(json::value_t::array);
      auto& items = *result.get_ptr<json::array_t*>();
      for (auto item : asArray(v)) items.push_back(toJson(item));
      return result;
    }
    case element_type::STRING:
      return json(std::string(v.get_string().value_unsafe()));
    case element_type::INT64: {
      // The library keeps a number written without a sign as unsigned.
      const std::int64_t n = v.get_int64().value_unsafe();
      return n < 0 ? json(n) : json(static_cast<std::uint64_t>(n));
    }
    case element_type::UINT64:
      return json(v.get_uint64().value_unsafe());
    case element_type::BOOL:
      return json(v.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return json(nullptr);
    default:
      throw std::invalid_argument("value has no dictionary form here");
  }
}

json signatureMembersOf(const json& document) {
  json members = json::object();
  for (const char* name : {"signature", "sign_kid"})
    if (auto it = document.find(name); it != document.end()) members[name] = *it;
  const json& proper = document.at("client-action-request");
  json properMembers = json::object();
  if (auto it = proper.find("institution-id"); it != proper.end()) properMembers["institution-id"] = *it;
  members["client-action-request"] = std::move(properMembers);
  return members;
}

}  // namespace

struct PortalRequest::Tree {
  ParserSlot* slot = nullptr;
  std::unique_ptr<ParserSlot> own;  // when the thread's parser is busy or too small
  element root;
  object top;
  element proper;  // "client-action-request"
  std::string_view text;  // the request's text, kept by the parser slot
  bool zeroSeen = false;

  ~Tree() {
    if (slot != nullptr && !own) slot->busy = false;
  }
};

std::optional<PortalRequest> PortalRequest::read(std::string_view plaintext) {
  auto tree = std::make_unique<Tree>();
  ParserSlot& mine = threadSlot();
  if (!mine.busy && plaintext.size() <= kKeptParserCapacity) {
    tree->slot = &mine;
    mine.busy = true;
  } else {
    tree->own = std::make_unique<ParserSlot>();
    tree->slot = tree->own.get();
  }
  std::string& padded = tree->slot->padded;
  padded.assign(plaintext);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  tree->text = std::string_view(padded.data(), plaintext.size());

  PortalRequest request;
  Shape shape = Shape::needsLibrary;
  if (tree->slot->parser.parse(padded.data(), plaintext.size(), false).get(tree->root) ==
      simdjson::SUCCESS) {
    shape = inspect(tree->root, 0, tree->zeroSeen);
  }
  if (shape == Shape::tooDeep) return std::nullopt;
  if (shape == Shape::needsLibrary) {
    // Whatever the light parse refuses or cannot reproduce, the library decides.
    auto document = JsonSerialiser::getJsonRequest(tree->text);
    if (!document) return std::nullopt;
    request.reference_ = std::move(*document);
    return request;
  }
  if (tree->root.type() != element_type::OBJECT) return std::nullopt;
  tree->top = asObject(tree->root);
  const auto proper = lastMember(tree->top, "client-action-request");
  if (!proper || proper->type() != element_type::OBJECT) return std::nullopt;
  tree->proper = *proper;
  const auto format = lastMember(asObject(*proper), "message-format");
  if (!format || format->type() != element_type::STRING) return std::nullopt;
  const std::string_view text = format->get_string().value_unsafe();
  if (text != "1.0" && text != "1.1") return std::nullopt;
  request.tree_ = std::move(tree);
  return request;
}

PortalRequest::PortalRequest(PortalRequest&&) noexcept = default;
PortalRequest& PortalRequest::operator=(PortalRequest&&) noexcept = default;
PortalRequest::~PortalRequest() = default;

std::string PortalRequest::description() const {
  if (!tree_) return reference_.dump();
  std::string out;
  out.reserve(tree_->text.size() + 64);
  TreeWriter(out, false).write(tree_->root);
  return out;
}

std::optional<std::string> PortalRequest::canonicalText() const {
  if (!tree_) return JsonSerialiser::getJsonString(reference_.at("client-action-request"));
  try {
    std::string out;
    out.reserve(tree_->text.size() + 64);
    TreeWriter(out, true).write(tree_->proper);
    return out;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while writing JSON text. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

json PortalRequest::signatureMembers() const {
  if (!tree_) return signatureMembersOf(reference_);
  json members = json::object();
  for (const char* name : {"signature", "sign_kid"})
    if (auto value = lastMember(tree_->top, name)) members[name] = toJson(*value);
  json properMembers = json::object();
  if (auto id = lastMember(asObject(tree_->proper), "institution-id")) properMembers["institution-id"] = toJson(*id);
  members["client-action-request"] = std::move(properMembers);
  return members;
}

json PortalRequest::document() const {
  if (!tree_) return reference_;
  // Only "-0" tells a zero of the library's signed kind from an unsigned one.
  if (tree_->zeroSeen && tree_->text.find("-0") != std::string_view::npos)
    return *JsonSerialiser::getJsonRequest(tree_->text);
  return toJson(tree_->root);
}

}  // namespace lv
