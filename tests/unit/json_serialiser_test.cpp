/*
 * Tests JsonSerialiser's three jobs: accepting a request document (getJsonRequest), mapping its
 * action to a RequestType (getRequestType), and writing a JSON object as text in two forms,
 * getJsonString giving sorted text with every non-ASCII character escaped and
 * getDataFromDictionary giving sorted UTF-8 text. Table cases pin exact results, a round-trip test
 * checks that both texts parse back to the input, a random test compares them with the JSON
 * library's own dump, and a last table lists values for which both return no text. kMaxNesting is
 * the shared depth ceiling for accepting requests and for writing text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "core/wire/JsonSerialiser.h"

namespace {

using lv::JsonSerialiser;
using json = nlohmann::json;
using Type = JsonSerialiser::RequestType;

// nested(3) gives "[[[]]]": depth arrays, each inside the last.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonSerialiserRequest, AcceptsOnlyObjectsWithAnAcceptedFormat) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // message-format must be exactly the string "1.0" or "1.1", inside a client-action-request
  // object that sits in a top-level object. A number, null, a trailing blank, or the key at the
  // wrong level is refused, as is any text that is not one complete, well-formed UTF-8 JSON
  // document.
  const Case cases[] = {
      {"format 1.0", R"({"client-action-request":{"message-format":"1.0","action":"validate"},"signature":"s"})", true},
      {"format 1.1", R"({"client-action-request":{"message-format":"1.1"}})", true},
      {"format 1.2", R"({"client-action-request":{"message-format":"1.2"}})", false},
      {"format as a number", R"({"client-action-request":{"message-format":1.0}})", false},
      {"format null", R"({"client-action-request":{"message-format":null}})", false},
      {"format with blank", R"({"client-action-request":{"message-format":"1.0 "}})", false},
      {"format missing", R"({"client-action-request":{"action":"validate"}})", false},
      {"format at top level only", R"({"message-format":"1.0","client-action-request":{}})", false},
      {"request missing", R"({"signature":"s"})", false},
      {"request is text", R"({"client-action-request":"message-format"})", false},
      {"request is an array", R"({"client-action-request":[{"message-format":"1.0"}]})", false},
      {"top level array", R"([{"client-action-request":{"message-format":"1.0"}}])", false},
      {"top level text", R"("client-action-request")", false},
      {"top level number", "1", false},
      {"empty", "", false},
      {"not JSON", "garbage", false},
      {"truncated", R"({"client-action-request":{"message-format":"1.0")", false},
      {"trailing garbage", R"({"client-action-request":{"message-format":"1.0"}}x)", false},
      {"bytes that are not UTF-8", "{\"client-action-request\":{\"message-format\":\"1.0\",\"x\":\"\xff\"}}", false},
      {"nested within the ceiling",
       R"({"client-action-request":{"message-format":"1.0","d":)" + nested(JsonSerialiser::kMaxNesting - 2) + "}}",
       true},
      {"nested beyond the ceiling",
       R"({"client-action-request":{"message-format":"1.0","d":)" + nested(JsonSerialiser::kMaxNesting - 1) + "}}",
       false},
      {"hostile nesting", nested(1'000'000), false},
  };
  for (const auto& c : cases) {
    auto result = JsonSerialiser::getJsonRequest(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
  }
}

// The accepted value is the whole parsed document, not just the request object, so signature and
// sign_kid at the top level can still be read for checking.
TEST(JsonSerialiserRequest, ReturnsTheWholeDocument) {
  auto doc = JsonSerialiser::getJsonRequest(
      R"({"client-action-request":{"message-format":"1.1","action":"validate"},"signature":"c2ln","sign_kid":"k1"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["signature"], "c2ln");
  EXPECT_EQ((*doc)["sign_kid"], "k1");
  EXPECT_EQ((*doc)["client-action-request"]["action"], "validate");
}

TEST(JsonSerialiserRequestType, ActionCodes) {
  struct Case {
    json action;  // discarded: no "action" member
    Type expected;
  };
  // Action names match exactly: "Validate" and "validate " differ by case or a blank and map to
  // unknown, as does any action that is not a string.
  const Case cases[] = {
      {"validate", Type::validate},
      {"application-launch", Type::applicationLaunch},
      {"multi-launch", Type::multiLaunch},
      {"retrieve-message", Type::retrieveMessage},
      {"jamf-enroll", Type::jamfEnroll},
      {"get-launch-info", Type::getLaunchInfo},
      {"Validate", Type::unknown},
      {"validate ", Type::unknown},
      {"", Type::unknown},
      {1, Type::unknown},
      {nullptr, Type::unknown},
      {json::array({"validate"}), Type::unknown},
      {json(json::value_t::discarded), Type::unknown},
  };
  for (const auto& c : cases) {
    json request = {{"client-action-request", {{"message-format", "1.0"}}}};
    // A discarded value marks a case where the action member is left out entirely, so a missing
    // action and a present but wrong one are both covered.
    if (!c.action.is_discarded()) request["client-action-request"]["action"] = c.action;
    EXPECT_EQ(JsonSerialiser::getRequestType(request), c.expected) << c.action.dump();
  }
  // The enum's numbers are pinned, unknown as 0 and getLaunchInfo as 6, so reordering or inserting
  // enumerators makes this test fail.
  EXPECT_EQ(static_cast<int>(Type::getLaunchInfo), 6);
  EXPECT_EQ(static_cast<int>(Type::unknown), 0);
}

// A document of the wrong shape, whether not an object, without a request, or with a request that
// is not an object, gives unknown rather than an error.
TEST(JsonSerialiserRequestType, MalformedDocumentsAreUnknown) {
  const json documents[] = {
      json::object(),
      json::array({1, 2}),
      json("validate"),
      json(nullptr),
      json{{"action", "validate"}},
      json{{"client-action-request", "validate"}},
      json{{"client-action-request", json::array({json{{"action", "validate"}}})}},
  };
  for (const auto& d : documents) EXPECT_EQ(JsonSerialiser::getRequestType(d), Type::unknown) << d.dump();
}

TEST(JsonSerialiserCanonical, TextTable) {
  struct Case {
    const char* what;
    const char* input;  // JSON text
    const char* canonical;
    const char* utf8;  // getDataFromDictionary
  };
  const Case cases[] = {
      {"keys sorted", R"({"b":1,"a":2})", R"({"a":2,"b":1})", R"({"a":2,"b":1})"},
      {"sorted at every depth", R"({"z":{"y":[{"d":1,"c":2}],"x":0}})", R"({"z":{"x":0,"y":[{"c":2,"d":1}]}})",
       R"({"z":{"x":0,"y":[{"c":2,"d":1}]}})"},
      {"upper case before lower, '-' before digits", R"({"a":0,"B":0,"1":0,"-":0,"_":0})",
       R"({"-":0,"1":0,"B":0,"_":0,"a":0})", R"({"-":0,"1":0,"B":0,"_":0,"a":0})"},
      {"whitespace dropped", "{ \"a\" : [ 1 , 2 ] ,\n \"b\" : { } }", R"({"a":[1,2],"b":{}})", R"({"a":[1,2],"b":{}})"},
      {"slash unescaped", R"({"u":"https:\/\/hub.example\/a/b"})", R"({"u":"https://hub.example/a/b"})",
       R"({"u":"https://hub.example/a/b"})"},
      {"e acute", "{\"v\":\"caf\xc3\xa9\"}", R"({"v":"caf\u00E9"})", "{\"v\":\"caf\xc3\xa9\"}"},
      {"escaped input gives the same text", R"({"v":"caf\u00e9"})", R"({"v":"caf\u00E9"})", "{\"v\":\"caf\xc3\xa9\"}"},
      {"outside the BMP: two escapes", "{\"v\":\"\xf0\x9f\x98\x80\"}", R"({"v":"\uD83D\uDE00"})",
       "{\"v\":\"\xf0\x9f\x98\x80\"}"},
      {"upper-case hex letters", "{\"v\":\"\xef\xbb\xbf\xe2\x80\xa8\"}", R"({"v":"\uFEFF\u2028"})",
       "{\"v\":\"\xef\xbb\xbf\xe2\x80\xa8\"}"},
      {"non-ASCII keys escaped too", "{\"\xc3\xa9\":1}", R"({"\u00E9":1})", "{\"\xc3\xa9\":1}"},
      {"DEL stays", "{\"v\":\"\x7f\"}", "{\"v\":\"\x7f\"}", "{\"v\":\"\x7f\"}"},
      {"quote, backslash, controls", R"({"v":"\"\\\n\t\r\b\f\u0001\u001f"})", R"({"v":"\"\\\n\t\r\b\f\u0001\u001f"})",
       R"({"v":"\"\\\n\t\r\b\f\u0001\u001f"})"},
      {"literals", R"({"t":true,"f":false,"n":null})", R"({"f":false,"n":null,"t":true})",
       R"({"f":false,"n":null,"t":true})"},
      {"integers", R"({"a":-5,"b":0,"c":18446744073709551615,"d":-9223372036854775808})",
       R"({"a":-5,"b":0,"c":18446744073709551615,"d":-9223372036854775808})",
       R"({"a":-5,"b":0,"c":18446744073709551615,"d":-9223372036854775808})"},
      {"fractions in their shortest form", R"({"a":1.5,"b":0.1,"c":1.0,"d":2.50,"e":1e300})",
       R"({"a":1.5,"b":0.1,"c":1,"d":2.5,"e":1e+300})", R"({"a":1.5,"b":0.1,"c":1,"d":2.5,"e":1e+300})"},
      {"array order kept", R"({"a":[3,1,2,"b","a"]})", R"({"a":[3,1,2,"b","a"]})", R"({"a":[3,1,2,"b","a"]})"},
      {"empty object", "{}", "{}", "{}"},
      // By UTF-16 units U+1F600 (D83D DE00) sorts before U+E000; by UTF-8 bytes it would not.
      {"keys in UTF-16 order", "{\"\xee\x80\x80\":1,\"\xf0\x9f\x98\x80\":2,\"z\":3}",
       R"({"z":3,"\uD83D\uDE00":2,"\uE000":1})", "{\"z\":3,\"\xf0\x9f\x98\x80\":2,\"\xee\x80\x80\":1}"},
  };
  for (const auto& c : cases) {
    const json input = json::parse(c.input);
    // Wrapping the expected text in an optional means that a refusal (no value) counts as a
    // mismatch too.
    EXPECT_EQ(JsonSerialiser::getJsonString(input), std::optional<std::string>(c.canonical)) << c.what;
    EXPECT_EQ(JsonSerialiser::getDataFromDictionary(input), std::optional<std::string>(c.utf8)) << c.what;
  }
}

// For a realistic request, the canonical text of the request object must parse back to an equal
// value, and so must the UTF-8 text of the whole document, so neither form may lose a character, a
// number or a literal.
TEST(JsonSerialiserCanonical, TextReadsBackAsTheSameValue) {
  const char* request = R"({"client-action-request":{"action":"application-launch","message-format":"1.1",
    "institution-id":"inst-42","request-data":{"return-url":"https://portal.example/r?a=1&b=2",
    "name":"Zo\u00eb \u0141\u00f3d\u017a \ud83d\ude00","apps":[{"id":7,"ratio":0.25,"ok":true,"x":null}]}},
    "signature":"QUJD","sign_kid":"k1"})";
  const json doc = json::parse(request);
  auto canonical = JsonSerialiser::getJsonString(doc["client-action-request"]);
  ASSERT_TRUE(canonical);
  for (unsigned char c : *canonical) EXPECT_LT(c, 0x80);
  EXPECT_EQ(json::parse(*canonical), doc["client-action-request"]);
  auto utf8 = JsonSerialiser::getDataFromDictionary(doc);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(json::parse(*utf8), doc);
}

// The JSON library's own writer as the reference for strings: its UTF-8 text, and its ASCII
// text with DEL as it stands and the hexadecimal of every escaped non-ASCII unit in upper
// case.
std::string libraryCanonical(const json& value) {
  const std::string ascii = value.dump(-1, ' ', true);
  std::string out;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (ascii[i] != '\\') {
      out += ascii[i];
      continue;
    }
    // A two-character escape such as \n or \" is copied whole and its second character skipped.
    if (ascii[i + 1] != 'u') {
      out += ascii.substr(i, 2);
      ++i;
      continue;
    }
    std::string escape = ascii.substr(i, 6);
    const unsigned long unit = std::stoul(escape.substr(2), nullptr, 16);
    if (unit >= 0x80)
      for (char& c : escape) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    escape[1] = 'u';
    out += unit == 0x7f ? std::string("\x7f") : escape;  // the library escapes DEL; the canonical text does not
    // Together with the loop's ++i this steps past all six characters of the escape.
    i += 5;
  }
  return out;
}

// Strings long and short, plain runs of every length between the characters that need
// escaping, at every offset.
TEST(JsonSerialiserCanonical, StringsAsTheLibraryWritesThem) {
  static const char* pieces[] = {"a", "Zq", "0123456", "/", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ",
                                 "\xc3\xa9", "\xe2\x82\xac", "\xef\xbf\xbf", "\xee\x80\x80", "\xf0\x9f\x98\x80",
                                 "abcdefghijklmnop"};
  // The fixed seed makes the 5000 strings the same on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // Each string has 0 to 19 pieces, so the empty string is among the cases.
    for (int n = static_cast<int>(random() % 20); n > 0; --n) text += pieces[random() % std::size(pieces)];
    // The text appears in a key and in array values, so key escaping and value escaping are both
    // compared. The two keys differ at their first byte, 'a' against 'k', so the library's key
    // order agrees with the serialiser's and its dump can serve as the reference.
    const json value = {{"k" + text, text}, {"array", {text, "x"}}};
    ASSERT_EQ(JsonSerialiser::getDataFromDictionary(value), value.dump()) << value.dump();
    ASSERT_EQ(JsonSerialiser::getJsonString(value), libraryCanonical(value)) << value.dump();
  }
}

// Both functions refuse anything but an object at the top, a key or string value that is not
// well-formed UTF-8, NaN, binary values, and nesting beyond kMaxNesting.
TEST(JsonSerialiserCanonical, RefusesWhatHasNoCanonicalText) {
  json deep = json::array();
  // Wrapping an empty array kMaxNesting + 10 times puts the innermost array well beyond the
  // ceiling, and the object holding it adds one more level.
  for (std::size_t i = 0; i < JsonSerialiser::kMaxNesting + 10; ++i) deep = json::array({std::move(deep)});
  const json values[] = {
      json::array({1}),
      json("text"),
      json(nullptr),
      json(3),
      json{{"v", "\xff\xfe"}},           // not UTF-8
      json{{"v", "\xed\xa0\x80"}},       // an encoded surrogate
      json{{"v", "\xc0\xaf"}},           // overlong "/"
      json{{"\xe2\x82", 1}},             // cut-off key
      json{{"v", std::nan("")}},
      json{{"v", json::binary({1, 2})}},
      json{{"deep", deep}},
  };
  for (const auto& v : values) {
    EXPECT_FALSE(JsonSerialiser::getJsonString(v)) << v.type_name();
    EXPECT_FALSE(JsonSerialiser::getDataFromDictionary(v)) << v.type_name();
  }
}

}  // namespace
