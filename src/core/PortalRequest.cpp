#include "core/PortalRequest.h"

#include <algorithm>
#include <charconv>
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

struct Member {
  std::uint64_t head;  // the key's first eight bytes as a number that sorts as the key does
  std::string_view key;
  element value;
  std::size_t index;  // position in the text: of equal names the last one counts
};

struct ParserSlot {
  simdjson::dom::parser parser;
  std::string padded;  // the text with the zeroed tail the parser reads past the end
  // The writers' sorting space and output, kept between requests: they only grow.
  std::vector<Member> members;
  std::string written;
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

// Writes a tree in compact form with the members of every object sorted, in UTF-16
// order for the canonical text or byte order for the logged text. Writes through a cursor
// into the slot's buffer, making room before each piece.
class TreeWriter {
 public:
  TreeWriter(ParserSlot& slot, bool canonical)
      : buffer_(slot.written), members_(slot.members), canonical_(canonical) {
    members_.clear();  // what a failed write left
    if (buffer_.size() < 4096) buffer_.resize(4096);
    at_ = buffer_.data();
    end_ = at_ + buffer_.size();
  }

  // `lead`, then the text of `v`.
  std::string text(std::string_view lead, element v) {
    room(lead.size());
    std::memcpy(at_, lead.data(), lead.size());
    at_ += lead.size();
    write(v);
    return std::string(buffer_.data(), at_);
  }

 private:
  void write(element v) {
    switch (v.type()) {
      case element_type::OBJECT:
        writeObject(asObject(v));
        break;
      case element_type::ARRAY: {
        room(2);
        *at_++ = '[';
        bool first = true;
        for (auto item : asArray(v)) {
          if (!first) {
            room(1);
            *at_++ = ',';
          }
          first = false;
          write(item);
        }
        room(1);
        *at_++ = ']';
        break;
      }
      case element_type::STRING:
        writeString(v.get_string().value_unsafe());
        break;
      case element_type::INT64:
        writeNumber(v.get_int64().value_unsafe());
        break;
      case element_type::UINT64:
        writeNumber(v.get_uint64().value_unsafe());
        break;
      case element_type::BOOL:
        writeLiteral(v.get_bool().value_unsafe() ? std::string_view("true") : std::string_view("false"));
        break;
      case element_type::NULL_VALUE:
        writeLiteral("null");
        break;
      default:  // fractions never reach here (inspect)
        throw std::invalid_argument("value has no JSON text form here");
    }
  }

  void writeObject(object o) {
    // Members are sorted in place in one scratch list shared by every depth.
    const std::size_t base = members_.size();
    std::size_t index = 0;
    for (auto field : o) members_.push_back({head(field.key), field.key, field.value, index++});
    const bool canonical = canonical_;
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
              [canonical](const Member& a, const Member& b) {
                if (a.head != b.head) return a.head < b.head;
                if (a.key != b.key) return canonical ? json_text::utf16Less(a.key, b.key) : a.key < b.key;
                return a.index < b.index;
              });
    room(1);
    *at_++ = '{';
    bool first = true;
    const std::size_t end = members_.size();
    for (std::size_t i = base; i < end; ++i) {
      if (i + 1 < end && members_[i + 1].key == members_[i].key) continue;
      room(1);
      if (!first) *at_++ = ',';
      first = false;
      writeString(members_[i].key);
      room(1);
      *at_++ = ':';
      write(members_[i].value);
    }
    room(1);
    *at_++ = '}';
    members_.resize(base);
  }

  // The first eight bytes of a key, big-endian and zero-filled, each byte by its rank in
  // the order in use: numbers that compare as the keys do, or equal.
  std::uint64_t head(std::string_view key) const {
    std::uint64_t h = 0;
    const std::size_t n = key.size() < 8 ? key.size() : 8;
    for (std::size_t k = 0; k < n; ++k) {
      const auto b = static_cast<unsigned char>(key[k]);
      h |= static_cast<std::uint64_t>(canonical_ ? json_text::detail::kUtf16Rank[b] : b) << (56 - 8 * k);
    }
    return h;
  }

  void writeString(std::string_view s) {
    room(json_text::maxStringSize(s.size()));
    at_ = json_text::writeString(at_, s, canonical_);
  }

  template <typename Number>
  void writeNumber(Number n) {
    room(24);
    at_ = std::to_chars(at_, end_, n).ptr;
  }

  void writeLiteral(std::string_view literal) {
    room(literal.size());
    std::memcpy(at_, literal.data(), literal.size());
    at_ += literal.size();
  }

  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
  }
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at_ - buffer_.data());
    buffer_.resize(std::max(2 * buffer_.size(), used + n));
    at_ = buffer_.data() + used;
    end_ = buffer_.data() + buffer_.size();
  }

  std::string& buffer_;
  std::vector<Member>& members_;
  const bool canonical_;
  char* at_;
  char* end_;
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

std::string PortalRequest::description(std::string_view lead) const {
  if (!tree_) return std::string(lead) + reference_.dump();
  return TreeWriter(*tree_->slot, false).text(lead, tree_->root);
}

std::optional<std::string> PortalRequest::canonicalText() const {
  if (!tree_) return JsonSerialiser::getJsonString(reference_.at("client-action-request"));
  try {
    return TreeWriter(*tree_->slot, true).text({}, tree_->proper);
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
