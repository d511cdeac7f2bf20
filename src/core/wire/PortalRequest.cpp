#include "core/wire/PortalRequest.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include <simdjson.h>

#include "core/wire/JsonSerialiser.h"
#include "core/wire/JsonText.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {
namespace {

using json = nlohmann::json;

// Requests are a few kilobytes. A parser kept per thread saves its buffers between
// requests; a larger text gets a parser of its own that goes away with the request.
constexpr std::size_t kKeptParserCapacity = 64 * 1024;

// An object member while its object is written: sorted by `head`, then by the key itself,
// then by place (of equal names the last one counts).
struct Member {
  std::uint64_t head;  // the key's first eight bytes as a number that sorts as the key does
  const char* key;
  std::uint32_t keySize;
  std::uint32_t at;  // where the key is on the tape; its value follows it
  std::string_view name() const { return std::string_view(key, keySize); }
};

struct ParserSlot {
  simdjson::dom::parser parser;
  simdjson::dom::document document;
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

// The parsed document read straight from the parser's tape, as its format is documented:
// one 64-bit word per value with the kind in the top byte; an opening bracket holds the
// place past its closing one, a string the place of its 32-bit length and bytes in the
// string buffer, a number its value in the next word. The root word comes first and the
// top-level value right after it. The parser sizes the string buffer with its padding
// beyond the last string (it writes there itself), so strings are read as padded ones.
class Tape {
 public:
  static constexpr std::size_t kTop = 1;

  explicit Tape(const simdjson::dom::document& document)
      : words_(document.tape.get()), strings_(reinterpret_cast<const char*>(document.string_buf.get())) {}

  char kind(std::size_t at) const { return static_cast<char>(words_[at] >> 56); }

  // The place after the value at `at`.
  std::size_t after(std::size_t at) const {
    switch (kind(at)) {
      case '{':
      case '[':
        return static_cast<std::uint32_t>(words_[at]);
      case 'l':
      case 'u':
      case 'd':
        return at + 2;
      default:
        return at + 1;
    }
  }
  // The closing word of the container at `at`: its members or items lie before it.
  std::size_t closing(std::size_t at) const { return static_cast<std::uint32_t>(words_[at]) - 1; }

  std::string_view string(std::size_t at) const {
    const char* p = strings_ + (words_[at] & simdjson::internal::JSON_VALUE_MASK);
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return std::string_view(p + sizeof length, length);
  }
  std::int64_t int64(std::size_t at) const { return static_cast<std::int64_t>(words_[at + 1]); }
  std::uint64_t uint64(std::size_t at) const { return words_[at + 1]; }

  // The value of the last member of that name of the object at `at`, as the JSON library
  // keeps it when a name repeats; 0 when there is none.
  std::size_t lastMember(std::size_t at, std::string_view name) const {
    std::size_t found = 0;
    for (std::size_t key = at + 1, end = closing(at); key < end; key = after(key + 1))
      if (string(key) == name) found = key + 1;
    return found;
  }

 private:
  const std::uint64_t* words_;
  const char* strings_;
};

enum class Shape { fast, needsLibrary, tooDeep };

// Whether the light tree gives exactly what the JSON library would: fractions and
// "-0" are written and typed by the library's own rules, so those documents go to it.
// One pass along the tape, in the order of the text.
Shape inspect(const Tape& tape, std::size_t end, bool& zero) {
  std::size_t open = 0;
  for (std::size_t at = Tape::kTop; at < end;) {
    switch (tape.kind(at)) {
      case '{':
      case '[':
        if (open >= JsonSerialiser::kMaxNesting) return Shape::tooDeep;
        ++open;
        break;
      case '}':
      case ']':
        --open;
        break;
      case 'd':
        return Shape::needsLibrary;
      case 'l':
        if (tape.int64(at) == 0) zero = true;
        break;
      default:
        break;
    }
    at += tape.kind(at) == 'l' || tape.kind(at) == 'u' ? 2 : 1;
  }
  return Shape::fast;
}

// Writes a value in compact form with the members of every object sorted, in UTF-16
// order for the canonical text or byte order for the logged text. Writes through a cursor
// into the slot's buffer, making room before each piece.
class TreeWriter {
 public:
  TreeWriter(const Tape& tape, ParserSlot& slot, bool canonical)
      : tape_(tape), buffer_(slot.written), members_(slot.members), canonical_(canonical) {
    members_.clear();  // what a failed write left
    if (buffer_.size() < 4096) buffer_.resize(4096);
    at_ = buffer_.data();
    end_ = at_ + buffer_.size();
  }

  // `lead`, then the text of the value at `at`.
  std::string text(std::string_view lead, std::size_t at) {
    room(lead.size());
    at_ = std::copy(lead.begin(), lead.end(), at_);
    write(at);
    return std::string(buffer_.data(), at_);
  }

 private:
  void write(std::size_t at) {
    switch (tape_.kind(at)) {
      case '{':
        writeObject(at);
        break;
      case '[': {
        room(1);
        *at_++ = '[';
        const std::size_t end = tape_.closing(at);
        for (std::size_t item = at + 1; item < end; item = tape_.after(item)) {
          if (item != at + 1) {
            room(1);
            *at_++ = ',';
          }
          write(item);
        }
        room(1);
        *at_++ = ']';
        break;
      }
      case '"':
        writeString(tape_.string(at));
        break;
      case 'l':
        writeNumber(tape_.int64(at));
        break;
      case 'u':
        writeNumber(tape_.uint64(at));
        break;
      case 't':
        writeLiteral("true");
        break;
      case 'f':
        writeLiteral("false");
        break;
      case 'n':
        writeLiteral("null");
        break;
      default:  // fractions never reach here (inspect)
        throw std::invalid_argument("value has no JSON text form here");
    }
  }

  void writeObject(std::size_t at) {
    // Members are sorted in one scratch list shared by every depth: by insertion, as
    // objects are small and often in order already.
    const std::size_t base = members_.size();
    for (std::size_t key = at + 1, end = tape_.closing(at); key < end; key = tape_.after(key + 1)) {
      const std::string_view name = tape_.string(key);
      Member m{head(name), name.data(), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(key)};
      members_.push_back(m);
      std::size_t j = members_.size() - 1;
      for (; j > base && before(m, members_[j - 1]); --j) members_[j] = members_[j - 1];
      members_[j] = m;
    }
    room(1);
    *at_++ = '{';
    bool firstWritten = true;
    const std::size_t end = members_.size();
    for (std::size_t i = base; i < end; ++i) {
      const Member& m = members_[i];
      if (i + 1 < end && members_[i + 1].head == m.head && members_[i + 1].name() == m.name()) continue;
      // A string value, the most common, is written along with its key.
      const std::size_t value = m.at + 1;
      const bool isString = tape_.kind(value) == '"';
      const std::string_view text = isString ? tape_.string(value) : std::string_view();
      room(json_text::maxStringSize(m.keySize) + json_text::maxStringSize(text.size()) + 2);
      if (!firstWritten) *at_++ = ',';
      firstWritten = false;
      at_ = json_text::writePaddedString(at_, m.name(), canonical_);
      *at_++ = ':';
      if (isString)
        at_ = json_text::writePaddedString(at_, text, canonical_);
      else
        write(value);
    }
    room(1);
    *at_++ = '}';
    members_.resize(base);
  }

  bool before(const Member& a, const Member& b) const {
    if (a.head != b.head) return a.head < b.head;
    if (a.name() != b.name()) return canonical_ ? json_text::utf16Less(a.name(), b.name()) : a.name() < b.name();
    return a.at < b.at;
  }

  // The first eight bytes of a key, big-endian and zero-filled, each byte by its rank in
  // the order in use: numbers that compare as the keys do, or equal. Keys are padded.
  std::uint64_t head(std::string_view key) const {
    std::uint64_t h;
    std::memcpy(&h, key.data(), 8);
    if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
    if (key.size() < 8) h &= ~(~std::uint64_t{0} >> (8 * key.size()));
    // Bytes from 0xEE up rank differently in UTF-16 order; keys are rarely beyond ASCII.
    if (canonical_ && (h & 0x8080808080808080ULL) != 0) {
      std::uint64_t ranked = 0;
      for (int shift = 56; shift >= 0; shift -= 8) {
        const auto b = static_cast<unsigned char>(h >> shift);
        ranked |= static_cast<std::uint64_t>(json_text::detail::kUtf16Rank[b]) << shift;
      }
      h = ranked;
    }
    return h;
  }

  void writeString(std::string_view s) {
    room(json_text::maxStringSize(s.size()));
    at_ = json_text::writePaddedString(at_, s, canonical_);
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

  const Tape& tape_;
  std::string& buffer_;
  std::vector<Member>& members_;
  const bool canonical_;
  char* at_;
  char* end_;
};

json toJson(const Tape& tape, std::size_t at) {
  switch (tape.kind(at)) {
    case '{': {
      json result(json::value_t::object);
      auto& members = *result.get_ptr<json::object_t*>();
      for (std::size_t key = at + 1, end = tape.closing(at); key < end; key = tape.after(key + 1))
        members.insert_or_assign(std::string(tape.string(key)), toJson(tape, key + 1));
      return result;
    }
    case '[': {
      json result(json::value_t::array);
      auto& items = *result.get_ptr<json::array_t*>();
      for (std::size_t item = at + 1, end = tape.closing(at); item < end; item = tape.after(item))
        items.push_back(toJson(tape, item));
      return result;
    }
    case '"':
      return json(std::string(tape.string(at)));
    case 'l': {
      // The library keeps a number written without a sign as unsigned.
      const std::int64_t n = tape.int64(at);
      return n < 0 ? json(n) : json(static_cast<std::uint64_t>(n));
    }
    case 'u':
      return json(tape.uint64(at));
    case 't':
      return json(true);
    case 'f':
      return json(false);
    case 'n':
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
  std::size_t proper = 0;  // "client-action-request" on the tape
  std::string_view text;  // the request's text, kept by the parser slot
  bool zeroSeen = false;

  Tape tape() const { return Tape(slot->document); }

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
  ParserSlot& slot = *tree->slot;
  slot.padded.assign(plaintext);
  slot.padded.append(simdjson::SIMDJSON_PADDING, '\0');
  tree->text = std::string_view(slot.padded.data(), plaintext.size());

  PortalRequest request;
  Shape shape = Shape::needsLibrary;
  const bool parsed =
      slot.parser.parse_into_document(slot.document, slot.padded.data(), plaintext.size(), false).error() ==
      simdjson::SUCCESS;
  const Tape tape(slot.document);  // the parse may have moved the buffers
  if (parsed) shape = inspect(tape, tape.after(Tape::kTop), tree->zeroSeen);
  if (shape == Shape::tooDeep) return std::nullopt;
  if (shape == Shape::needsLibrary) {
    // Whatever the light parse refuses or cannot reproduce, the library decides.
    auto document = JsonSerialiser::getJsonRequest(tree->text);
    if (!document) return std::nullopt;
    request.reference_ = std::move(*document);
    return request;
  }
  if (tape.kind(Tape::kTop) != '{') return std::nullopt;
  tree->proper = tape.lastMember(Tape::kTop, "client-action-request");
  if (tree->proper == 0 || tape.kind(tree->proper) != '{') return std::nullopt;
  const std::size_t format = tape.lastMember(tree->proper, "message-format");
  if (format == 0 || tape.kind(format) != '"') return std::nullopt;
  const std::string_view text = tape.string(format);
  if (text != "1.0" && text != "1.1") return std::nullopt;
  request.tree_ = std::move(tree);
  return request;
}

PortalRequest::PortalRequest(PortalRequest&&) noexcept = default;
PortalRequest& PortalRequest::operator=(PortalRequest&&) noexcept = default;
PortalRequest::~PortalRequest() = default;

std::string PortalRequest::description(std::string_view lead) const {
  if (!tree_) return std::string(lead) + reference_.dump();
  const Tape tape = tree_->tape();
  return TreeWriter(tape, *tree_->slot, false).text(lead, Tape::kTop);
}

std::optional<std::string> PortalRequest::canonicalText() const {
  if (!tree_) return JsonSerialiser::getJsonString(reference_.at("client-action-request"));
  try {
    const Tape tape = tree_->tape();
    return TreeWriter(tape, *tree_->slot, true).text({}, tree_->proper);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while writing JSON text. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

json PortalRequest::signatureMembers() const {
  if (!tree_) return signatureMembersOf(reference_);
  const Tape tape = tree_->tape();
  json members = json::object();
  for (const char* name : {"signature", "sign_kid"})
    if (const std::size_t value = tape.lastMember(Tape::kTop, name)) members[name] = toJson(tape, value);
  json properMembers = json::object();
  if (const std::size_t id = tape.lastMember(tree_->proper, "institution-id"))
    properMembers["institution-id"] = toJson(tape, id);
  members["client-action-request"] = std::move(properMembers);
  return members;
}

json PortalRequest::document() const {
  if (!tree_) return reference_;
  // Only "-0" tells a zero of the library's signed kind from an unsigned one.
  if (tree_->zeroSeen && tree_->text.find("-0") != std::string_view::npos)
    return *JsonSerialiser::getJsonRequest(tree_->text);
  return toJson(tree_->tape(), Tape::kTop);
}

}  // namespace lv
