// The intake's light reading of a request against the JSON library's (JsonSerialiser):
// the same acceptance, logged text, canonical text and dictionary for every text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/AesCrypto.h"
#include "core/wire/JsonSerialiser.h"
#include "core/wire/PortalRequest.h"

namespace {

using lv::JsonSerialiser;
using lv::PortalRequest;
using json = nlohmann::json;

// Gives depth opening brackets followed by depth closing ones; nested(3) is "[[[]]]", three arrays
// deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

bool sameKinds(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !sameKinds(*ia, *ib)) return false;
  } else if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameKinds(a[i], b[i])) return false;
  }
  return true;
}

// What the intake read from the same text before: the library's dictionary, its dump and
// the canonical text of "client-action-request". True when the text was accepted.
bool expectSameAsLibrary(const std::string& text, const std::string& what) {
  // Tags every failure below with the case name, so failures from different loop iterations can be
  // told apart.
  SCOPED_TRACE(what);
  const auto expected = JsonSerialiser::getJsonRequest(text);
  const auto read = PortalRequest::read(text);
  // Acceptance must agree first; if either side refused, the contents are not compared.
  EXPECT_EQ(read.has_value(), expected.has_value());
  if (!expected || !read) return false;
  EXPECT_EQ(read->description(), expected->dump());
  // The canonical text must equal the library's serialisation of the client-action-request member
  // alone, not of the whole document.
  EXPECT_EQ(read->canonicalText(), JsonSerialiser::getJsonString(expected->at("client-action-request")));
  const json document = read->document();
  EXPECT_EQ(document, *expected);
  EXPECT_EQ(document.dump(), expected->dump());
  // Number kinds too: the handlers read them by kind.
  EXPECT_TRUE(sameKinds(document, *expected));
  // The signature members are the request's own.
  const json members = read->signatureMembers();
  // For each signature name, presence must match, and values are compared only where the library
  // has the name.
  for (const char* name : {"signature", "sign_kid"}) {
    EXPECT_EQ(members.contains(name), expected->contains(name)) << name;
    if (expected->contains(name)) EXPECT_EQ(members[name], (*expected)[name]);
  }
  // An institution id inside the request, when present, must be carried into the signature
  // members; when absent, the nested object must not gain one.
  const json& proper = expected->at("client-action-request");
  if (proper.contains("institution-id"))
    EXPECT_EQ(members["client-action-request"]["institution-id"], proper["institution-id"]);
  else
    EXPECT_FALSE(members["client-action-request"].contains("institution-id"));
  // Returns true only when both readers accepted, so callers can count acceptances by adding the
  // results.
  return true;
}

// Wraps members in a version 1.1 request. properMembers go after message-format inside
// client-action-request and must start with a comma, and rest follows at top level. For example,
// request(",\"a\":1") gives {"client-action-request":{"message-format":"1.1","a":1}}.
std::string request(const std::string& properMembers, const std::string& rest = "") {
  return R"({"client-action-request":{"message-format":"1.1")" + properMembers + "}" + rest + "}";
}

TEST(PortalRequest, SameAsTheLibraryForEachKindOfText) {
  // Each pair is a name and a text. Nothing here states whether a case should be accepted; a case
  // passes when both readers accept or both refuse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"typical", request(R"(,"action":"validate","institution-id":"i-1","request-data":{"return-url":"https:\/\/p.example\/r?a=1&b=2"})",
                          R"(,"signature":"c2ln","sign_kid":"k1")")},
      {"format 1.0", R"({"client-action-request":{"message-format":"1.0"}})"},
      {"format 1.2", R"({"client-action-request":{"message-format":"1.2"}})"},
      {"format as a number", R"({"client-action-request":{"message-format":1.0}})"},
      {"format missing", R"({"client-action-request":{}})"},
      {"request missing", R"({"signature":"s"})"},
      {"request is an array", R"({"client-action-request":[{"message-format":"1.0"}]})"},
      {"top level array", R"([{"client-action-request":{"message-format":"1.0"}}])"},
      {"top level text", R"("x")"},
      {"empty", ""},
      {"blanks only", " \n\t"},
      {"truncated", R"({"client-action-request":{"message-format":"1.0")"},
      {"trailing garbage", request("") + "x"},
      {"second document", request("") + "{}"},
      {"surrounding whitespace", " \r\n\t" + request("") + " \n"},
      {"form feed is not whitespace", request("") + "\f"},
      {"byte order mark", "\xef\xbb\xbf" + request("")},
      {"half a byte order mark", "\xef\xbb" + request("")},
      // Names that repeat: the last one counts, at every level.
      {"repeated format, last accepted", R"({"client-action-request":{"message-format":"1.2","message-format":"1.0"}})"},
      {"repeated format, last refused", R"({"client-action-request":{"message-format":"1.0","message-format":"1.2"}})"},
      {"repeated request", R"({"client-action-request":{"message-format":"1.0"},"client-action-request":{"message-format":"9"}})"},
      {"repeated request, last good", R"({"client-action-request":7,"client-action-request":{"message-format":"1.1"}})"},
      {"repeated members", request(R"(,"b":1,"a":{"x":1,"x":[2],"y":0},"b":"two","a":{"z":3})", R"(,"sign_kid":"a","sign_kid":"b")")},
      {"repeated institution", request(R"(,"institution-id":"one","institution-id":"two")")},
      // Strings and escapes.
      {"escapes", request(R"(,"v":"\"\\\/\b\f\n\r\t\u0001\u001f\u007f")")},
      {"escaped NUL", request(R"(,"v":"a\u0000b","k\u0000":1)")},
      {"raw DEL", request(",\"v\":\"\x7f\"")},
      {"non-ASCII", request(",\"v\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"w\":\"\\u00e9\\ud83d\\ude00\"")},
      {"non-ASCII keys in UTF-16 order", request(",\"\xee\x80\x80\":1,\"\xf0\x9f\x98\x80\":2,\"z\":3,\"\xc3\xa9\":4")},
      {"key order", request(R"(,"a":0,"B":0,"1":0,"-":0,"_":0,"aa":0,"a-":0)")},
      {"lone high surrogate", request(R"(,"v":"\ud83d")")},
      {"lone low surrogate", request(R"(,"v":"\ude00")")},
      {"surrogates reversed", request(R"(,"v":"\ude00\ud83d")")},
      {"unknown escape", request(R"(,"v":"\x")")},
      {"raw control", request(",\"v\":\"a\x01\"")},
      {"raw NUL", request(std::string(",\"v\":\"a") + '\0' + "\"")},
      {"invalid UTF-8", request(",\"v\":\"\xff\"")},
      {"encoded surrogate", request(",\"v\":\"\xed\xa0\x80\"")},
      {"overlong slash", request(",\"v\":\"\xc0\xaf\"")},
      {"cut-off sequence", request(",\"v\":\"\xe2\x82\"")},
      {"invalid UTF-8 outside strings", request("") + "\xc3\xa9"},
      // Numbers in every form.
      {"integers", request(R"(,"a":0,"b":-1,"c":9223372036854775807,"d":-9223372036854775808,"e":18446744073709551615)")},
      {"beyond 64 bits", request(R"(,"a":18446744073709551616,"b":-9223372036854775809)")},
      {"minus zero", request(R"(,"a":-0)")},
      {"minus zero with a zero elsewhere", request(R"(,"a":-0,"b":0,"c":"x-0")")},
      {"zero and a dash in a text", request(R"(,"a":0,"b":"2026-01-01")")},
      {"fractions", request(R"(,"a":1.5,"b":0.1,"c":1.0,"d":2.50,"e":1e300,"f":-0.0,"g":1E2,"h":5e-324)")},
      {"out of range", request(R"(,"a":1e400)")},
      {"malformed numbers", request(R"(,"a":01)")},
      {"dot without digits", request(R"(,"a":1.)")},
      {"literals", request(R"(,"t":true,"f":false,"n":null)")},
      {"broken literal", request(R"(,"t":tru)")},
      {"empty containers", request(R"(,"o":{},"a":[],"n":[[],{}])")},
      // Nesting: the ceiling counts every container, the top level included.
      {"nested within the ceiling", request(",\"d\":" + nested(JsonSerialiser::kMaxNesting - 2))},
      {"nested beyond the ceiling", request(",\"d\":" + nested(JsonSerialiser::kMaxNesting - 1))},
      {"nested beyond the light parser's ceiling", request(",\"d\":" + nested(2000))},
      {"fraction beyond the ceiling", request(",\"d\":" + std::string(600, '[') + "1.5" + std::string(600, ']'))},
      {"hostile nesting", nested(100000)},
  };
  // The result is ignored because this test asks only for agreement.
  for (const auto& [what, text] : cases) expectSameAsLibrary(text, what);
}

// Repeated names resolve to the last at both levels. In the sorted canonical text b is 3, and
// sign_kid is y. A last message-format given as the number 1 must make the whole request refused.
TEST(PortalRequest, RepeatedNamesKeepTheLast) {
  const auto read = PortalRequest::read(
      R"({"client-action-request":{"message-format":"1.1","b":1,"a":2,"b":3},"sign_kid":"x","sign_kid":"y"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->canonicalText(), R"({"a":2,"b":3,"message-format":"1.1"})");
  EXPECT_EQ(read->signatureMembers()["sign_kid"], "y");
  EXPECT_FALSE(PortalRequest::read(R"({"client-action-request":{"message-format":"1.1","message-format":1}})"));
}

// Two results are alive at once, then one is dropped and its text read again. Both live results
// must still hold their own values, so one parse must not disturb another on the same thread.
TEST(PortalRequest, TwoRequestsAliveOnOneThread) {
  const std::string first = request(R"(,"n":1)");
  const std::string second = request(R"(,"n":2)");
  auto a = PortalRequest::read(first);
  auto b = PortalRequest::read(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->canonicalText(), R"({"message-format":"1.1","n":1})");
  EXPECT_EQ(b->canonicalText(), R"({"message-format":"1.1","n":2})");
  a.reset();
  auto c = PortalRequest::read(first);
  ASSERT_TRUE(c);
  EXPECT_EQ(b->document()["client-action-request"]["n"], 2);
  EXPECT_EQ(c->document()["client-action-request"]["n"], 1);
}

TEST(PortalRequest, LargeRequests) {
  // A single string value of 200,000 characters.
  expectSameAsLibrary(request(",\"big\":\"" + std::string(200000, 'x') + "\""), "200 kB text");
  std::string many = ",\"list\":[";
  // The first item has no leading comma: i = 0 appends "0", and later items append ,"1", ,"2" and
  // so on.
  for (int i = 0; i < 20000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  expectSameAsLibrary(request(many + "]"), "20,000 items");
}

// Strings are written sixteen bytes at a time: plain runs of every length up to past two
// rounds, with each kind of character that needs writing at every place, as keys and values.
TEST(PortalRequest, SameAsTheLibraryForStringsOfEveryLength) {
  // Each piece needs the string writer's attention: quote, backslash and newline escapes, a
  // control escape, a raw DEL, multi-byte UTF-8 of differing lengths, and a surrogate pair escape.
  static const char* specials[] = {"\\\"", "\\\\", "\\n", "\\u0001", "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                                   "\xee\x80\x80", "\xf0\x9f\x98\x80", "\\ud83d\\ude00"};
  // Lengths 0 to 40 run from shorter than one sixteen-byte round to past two rounds (32 bytes).
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'p');
    std::string members = ",\"" + plain + "\":\"" + plain + "\"";
    for (const char* special : specials)
      for (std::size_t at = 0; at <= length; at += 3) {
        const std::string text = plain.substr(0, at) + special + plain.substr(at);
        // The k prefix keeps these keys apart from the plain key added before the loop.
        members += ",\"k" + text + "\":\"" + text + "\"";
      }
    expectSameAsLibrary(request(members), "plain runs of " + std::to_string(length));
  }
}

// Every seed of the portal-request fuzzer, as it stands and decrypted where it is an
// envelope, plus every one-byte change of each.
TEST(PortalRequest, SameAsTheLibraryOverTheFuzzCorpus) {
  // LV_SOURCE_DIR comes from the build; the folder holds the fuzzer's seed files.
  const std::filesystem::path corpus = std::filesystem::path(LV_SOURCE_DIR) / "fuzz/corpus/portal_request";
  std::size_t seeds = 0;
  std::size_t accepted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::vector<std::string> inputs = {text};
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    if (trimmed.rfind("tessarinehub://", 0) == 0) trimmed.erase(0, 15);
    // A seed that decrypts adds its plain text as a second input; a seed that does not stays a
    // single input.
    if (auto plain = lv::AesCrypto::decryptFromBase64(trimmed, lv::AesCrypto::seedPassword())) inputs.push_back(*plain);
    for (const auto& input : inputs) {
      ++seeds;
      accepted += expectSameAsLibrary(input, entry.path().filename().string());
      // Seeded from the input's size, so each input gets the same 200 changes on every run.
      std::mt19937 random(static_cast<unsigned>(input.size()));
      // Empty inputs get no changes, since taking the random value modulo a size of zero would
      // divide by zero.
      for (int i = 0; i < 200 && !input.empty(); ++i) {
        std::string changed = input;
        // One byte at a random position gets a random value from 0 to 255, which may equal the
        // byte it replaces.
        changed[random() % changed.size()] = static_cast<char>(random() % 256);
        expectSameAsLibrary(changed, entry.path().filename().string() + " changed");
      }
    }
  }
  // Guards against an empty or unread corpus, which would otherwise pass with no comparisons at
  // all.
  EXPECT_GE(seeds, 5u);
  EXPECT_GE(accepted, 3u);
}

// Random documents rich in what the two readers could disagree on.
class RandomDocuments {
 public:
  explicit RandomDocuments(unsigned seed) : random_(seed) {}

  // About one time in ten, a repeated client-action-request with an arbitrary value comes first,
  // so the later object must win. message-format is 1.2 one time in eight and 1.1 otherwise. Up to
  // five members then go inside the request and up to three at top level.
  std::string request() {
    std::string out = "{";
    if (pick(10) == 0) out += "\"client-action-request\":" + value(2) + ",";
    out += "\"client-action-request\":{\"message-format\":\"" + std::string(pick(8) == 0 ? "1.2" : "1.1") + "\"";
    for (int i = pick(6); i > 0; --i) out += "," + key() + ":" + value(1);
    out += "}";
    for (int i = pick(4); i > 0; --i) out += "," + key() + ":" + value(1);
    return out + "}";
  }

 private:
  // Returns a value from 0 to n-1, taken modulo n from the generator's output.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  std::string key() {
    static const char* keys[] = {"\"a\"", "\"b\"", "\"B\"", "\"-\"", "\"1\"", "\"sign_kid\"", "\"signature\"",
                                 "\"institution-id\"", "\"message-format\"", "\"\\u00e9\"", "\"\xc3\xa9\"",
                                 "\"\xee\x80\x80\"", "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\"", "\"a\\u0000\"", "\"\""};
    // pick(16) covers all sixteen keys. These include the escaped and raw forms of the same
    // character, an escaped NUL and the empty key.
    return keys[pick(16)];
  }

  std::string text() {
    static const char* pieces[] = {"a", "Z", "/", "\\/", "\\\"", "\\\\", "\\n", "\\t", "\\u0001", "\\u001F",
                                   "\\u00e9", "\\uFEFF", "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "\x7f", " ", "-0", "Password=x&", "a@b.cd", "\\ud800", "\xff", "\x01"};
    std::string out = "\"";
    // Up to five pieces. One time in twenty the range widens from the first 21 pieces to all 24,
    // adding the lone surrogate escape, a raw 0xff byte and a raw 0x01 byte.
    for (int i = pick(6); i > 0; --i) out += pieces[pick(pick(20) == 0 ? 24 : 21)];
    return out + "\"";
  }

  std::string number() {
    static const char* numbers[] = {"0", "-0", "7", "-7", "9223372036854775807", "9223372036854775808",
                                    "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                    "-9223372036854775809", "1.5", "1e2", "1E-2", "-0.0", "0.1", "1e400", "01"};
    // One time in ten the range widens from the first 10 numbers to all 17, adding the fractions,
    // 1e400 and 01.
    return numbers[pick(pick(10) == 0 ? 17 : 10)];
  }

  std::string value(int depth) {
    // Past depth 4, only the scalar cases 0 to 3 can be chosen, which ends the recursion. Below
    // that depth, an object has one chance in seven and an array two, since cases 5 and 6 both
    // fall to default.
    switch (depth > 4 ? pick(4) : pick(7)) {
      case 0: return text();
      case 1: return number();
      case 2: { static const char* literals[] = {"true", "false", "null"}; return literals[pick(3)]; }
      case 3: return text();
      case 4: {
        std::string out = "{";
        // out.size() > 1 is false only right after the opening brace, so every member but the
        // first gets a comma.
        for (int i = pick(4); i > 0; --i) out += (out.size() > 1 ? "," : "") + key() + ":" + value(depth + 1);
        return out + "}";
      }
      default: {
        std::string out = "[";
        for (int i = pick(4); i > 0; --i) out += (out.size() > 1 ? "," : "") + value(depth + 1);
        return out + "]";
      }
    }
  }

  std::mt19937 random_;
};

TEST(PortalRequest, SameAsTheLibraryOverRandomDocuments) {
  // A fixed seed gives the same 5,000 documents on every run.
  RandomDocuments documents(20261214);
  int accepted = 0;
  // Stops at the first failure, so one disagreement does not repeat through thousands of traces.
  for (int i = 0; i < 5000 && !HasFailure(); ++i) {
    const std::string text = documents.request();
    accepted += expectSameAsLibrary(text, "random document " + std::to_string(i) + ": " + text);
  }
  // Most are requests; the rest fail in one of the ways a request can.
  EXPECT_GT(accepted, 1500);
  // The bounds confirm the generator mixes outcomes, with neither acceptance nor refusal nearly
  // absent.
  EXPECT_LT(accepted, 4800);
}

}  // namespace
