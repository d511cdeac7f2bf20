#include <gtest/gtest.h>

#include "core/Base64.h"

namespace {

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
    auto part = all.substr(250 - len, len);
    EXPECT_EQ(lv::base64::decodeStrict(lv::base64::encode(part)), part);
  }
  EXPECT_EQ(lv::base64::decodeStrict(lv::base64::encode(all)), all);
  EXPECT_EQ(lv::base64::encode("foobar"), "Zm9vYmFy");
}

}  // namespace
