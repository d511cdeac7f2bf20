#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Utilities.h"

namespace {

using lv::Utilities;

// "*" runs in a masked text must be 6 to 15 long; `expected` uses "#" for the mask.
std::string withMaskPattern(const std::string& expected) {
  std::string pattern;
  for (char c : expected) {
    if (c == '#') {
      pattern += "\\*{6,15}";
    } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

TEST(HidePassword, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"user=a&Password=s3cr3t&x=1", "user=a&Password=#&x=1"},
      {"user=a&Password=s", "user=a&Password=#"},                       // at the very end
      {"user=a&password=abc&PASSWORD=defgh", "user=a&Password=#&Password=#"},
      {"Password=&x=1", "Password=&x=1"},                               // an empty value stays
      {"Password=", "Password="},
      {"{\"password: 'hunter2'\"}", "{\"password: '#'\"}"},
      {"Password: 'abc and the rest", "password: '#"},                  // no closing quote
      {"password: ''", "password: '#'"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    const std::string masked = Utilities::hidePassword(c.input);
    EXPECT_TRUE(std::regex_match(masked, std::regex(withMaskPattern(c.expected)))) << c.input << " -> " << masked;
  }
}

TEST(HidePassword, MaskLengthTellsNothing) {
  std::set<std::size_t> lengths;
  for (const std::string& password : {std::string("a"), std::string(40, 'p')}) {
    for (int i = 0; i < 200; ++i) {
      const std::string masked = Utilities::hidePassword("Password=" + password + "&next=1");
      const std::size_t stars = masked.find('&') - std::string("Password=").size();
      EXPECT_EQ(masked.substr(9 + stars), "&next=1");
      EXPECT_GE(stars, 6u);
      EXPECT_LE(stars, 15u);
      lengths.insert(stars);
    }
  }
  EXPECT_GT(lengths.size(), 1u);
  // One mask for the whole text.
  const std::string both = Utilities::hidePassword("Password=a&password: 'b'");
  const std::regex sameMask(R"(Password=(\*+)&password: '(\*+)')");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(both, m, sameMask)) << both;
  EXPECT_EQ(m[1].length(), m[2].length());
}

TEST(HideUsername, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"id=abcdefghij%40example.com&x=1", "id=**********%40example.com&x=1"},
      {"mail john.doe+tag@example.co.uk.", "mail ************@example.co.uk."},
      {"a@example.com", "a@example.com"},              // one character is not a user name
      {"ab@localhost", "ab@localhost"},                // no dot in the domain
      {"ab@example.c", "ab@example.c"},                // one-letter top-level domain
      {"ab@@example.com", "ab@@example.com"},
      {"ab@.com", "ab@.com"},                          // nothing before the dot
      {"a1@x.io, b2%40y.org", "**@x.io, **%40y.org"},
      {"ab%%40ex.com", "***%40ex.com"},                // the first % belongs to the name
      {"%40%40ab.cd", "%40%40ab.cd"},
      {"Ünïcode bob@ex.com", "Ünïcode ***@ex.com"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilities::hideUsername(c.input), c.expected) << c.input;
  }
}

TEST(HideUsername, LongTextsTakeNoTime) {
  // A regular-expression engine that backtracks blows up or overflows on this.
  const std::string longRun(200000, 'a');
  EXPECT_EQ(Utilities::hideUsername(longRun), longRun);
  EXPECT_EQ(Utilities::hideUsername(longRun + "@example.com"), std::string(200000, '*') + "@example.com");
}

TEST(KeyThumbprint, CompactSortedJsonWithUnescapedSlash) {
  // SHA-256 of {"crv":"Ed25519","x":"ab/cd+ef"} in Base64.
  const nlohmann::json record = {{"x", "ab/cd+ef"}, {"crv", "Ed25519"}};
  EXPECT_EQ(Utilities::getSHA256Hash(record), "Tm5YQwk1d4A2I5svi8ycdWdaqVmgAJnA7roJRQQvBoc=");
  EXPECT_EQ(Utilities::getSHA256Hash(record).size(), 44u);
}

TEST(Base64Data, StrictDecoding) {
  EXPECT_EQ(Utilities::getDataFromBase64String("aGVsbG8="), "hello");
  EXPECT_EQ(Utilities::getDataFromBase64String("aGVs\nbG8="), std::nullopt);
  EXPECT_EQ(Utilities::getDataFromBase64String("aGVsbG8"), std::nullopt);
}

}  // namespace
