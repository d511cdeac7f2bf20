/*
 * Checks lv::base64 with the standard alphabet and padding: a table of accepted and refused texts,
 * round trips of every byte value, and refusal of a single bad character anywhere. A randomized
 * run compares decodeStrict against groupByGroup, a reference decoder that applies each rule one
 * four-character group at a time. decodeStrict returns nullopt on any departure from the rules and
 * the decoded bytes otherwise.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "core/crypto/Base64.h"

namespace {

// decoded is read only for valid rows, so refused rows leave it null.
struct DecodeCase {
  const char* input;
  bool valid;
  const char* decoded;
};

TEST(Base64, StrictDecodeTable) {
  const DecodeCase cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYmFy", true, "foobar"},
      {"Zm9v\nYmFy", false, nullptr},  // line break
      {"Zm9v YmFy", false, nullptr},   // blank
      {"Zg", false, nullptr},          // missing padding
      {"Zg=", false, nullptr},
      {"Z===", false, nullptr},        // padding too early
      {"Zg==Zm9v", false, nullptr},    // data after padding
      {"Zm=v", false, nullptr},
      {"-_8=", false, nullptr},        // URL-safe alphabet
      {"+/8=", true, "\xfb\xff"},
  };
  for (const auto& c : cases) {
    auto out = lv::base64::decodeStrict(c.input);
    EXPECT_EQ(out.has_value(), c.valid) << c.input;
    if (c.valid && out) EXPECT_EQ(*out, c.decoded) << c.input;
  }
}

TEST(Base64, EncodeRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len < 8; ++len) {
    // Lengths 0 to 7 ending at byte 249 cover each remainder modulo 3, so inputs with no padding,
    // one "=" and two "=" each round-trip.
    auto part = all.substr(250 - len, len);
    EXPECT_EQ(lv::base64::decodeStrict(lv::base64::encode(part)), part);
  }
  EXPECT_EQ(lv::base64::decodeStrict(lv::base64::encode(all)), all);
  EXPECT_EQ(lv::base64::encode("foobar"), "Zm9vYmFy");
}

// A character outside the alphabet or a "=" refused in any group, not only the last.
TEST(Base64, StrictDecodeRefusesAnywhereInLongTexts) {
  // 300 bytes encode to 400 characters with no padding, since 300 is a multiple of 3.
  const std::string good = lv::base64::encode(std::string(300, 'x'));
  ASSERT_EQ(lv::base64::decodeStrict(good), std::string(300, 'x'));
  for (const char bad : {'=', '\n', ' ', '-', '_', '.', '\0', '\x80', '\xff'})
    for (std::size_t at = 0; at < good.size(); at += 7) {
      // Position 399 is the last character, where an "=" would make a legal one-pad final group,
      // so that spot is skipped for "=".
      if (bad == '=' && at + 2 >= good.size()) continue;  // padding, where it may stand
      std::string text = good;
      text[at] = bad;
      EXPECT_EQ(lv::base64::decodeStrict(text), std::nullopt) << "0x" << std::hex << (bad & 0xff) << " at " << at;
    }
}

// One group at a time with every rule spelled out, as the decoder was first written.
std::optional<std::string> groupByGroup(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only whole groups of four are accepted; the empty text passes and yields "".
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    unsigned n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::size_t v = 0;
      if (c == '=') {
        // An "=" is allowed only in the last group and only in its third or fourth place.
        if (!last || j < 2) return std::nullopt;
        ++pad;
      } else {
        // After the first "=", any data character is refused, so "Zm=v" fails here.
        if (pad > 0 || (v = alphabet.find(c)) == std::string::npos) return std::nullopt;
      }
      // An "=" adds six zero bits, keeping n at 24 bits either way.
      n = (n << 6) | static_cast<unsigned>(v);
    }
    // Example "Zg==": pad is 2, so only the top byte 'f' is kept; one pad keeps two bytes.
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8);
    if (pad < 1) out += static_cast<char>(n);
  }
  return out;
}

TEST(Base64, StrictDecodeSameAsGroupByGroupOnRandomTexts) {
  // The pool repeats "=" four times to weight it, and mixes in characters outside the alphabet;
  // sizeof minus one leaves out the terminating NUL.
  static const char pieces[] = "AZaz09+/====\n -_\x80";
  // A fixed seed makes every run draw the same 20000 texts.
  std::mt19937 random(11);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 16); n > 0; --n) text += pieces[random() % (sizeof pieces - 1)];
    // Mostly well-formed texts, then changed in one place.
    if (random() % 2 == 0) {
      // Encoding random text yields a well-formed input, and the optional one-character change
      // then probes refusal near valid texts.
      text = lv::base64::encode(text);
      if (!text.empty() && random() % 2 == 0) text[random() % text.size()] = pieces[random() % (sizeof pieces - 1)];
    }
    const auto expected = groupByGroup(text);
    accepted += expected.has_value();
    ASSERT_EQ(lv::base64::decodeStrict(text), expected) << text;
  }
  // Guards against a run where nearly everything is refused and the comparison proves little.
  EXPECT_GT(accepted, 5000);
}

}  // namespace
