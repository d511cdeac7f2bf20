#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log/LogMasks.h"
#include "core/config/Utilities.h"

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

// A proxy's (or any URL's) user information never reaches the log, whatever its letters.
TEST(HideUrlCredentials, Table) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"through http://lumi:s3cr3t@127.0.0.1:3128 now", "through http://***@127.0.0.1:3128 now"},
      {"socks5://only-user@proxy:1080", "socks5://***@proxy:1080"},
      {"http://u:p%40ss@proxy.school.edu:3128/", "http://***@proxy.school.edu:3128/"},
      {"http://a:b@x:1 and https://c:d@y/z", "http://***@x:1 and https://***@y/z"},
      {"https://hub.example.edu/files/a@b.dmg", "https://hub.example.edu/files/a@b.dmg"},  // after the host
      {"http://proxy:3128?user=a@b", "http://proxy:3128?user=a@b"},
      {"http://***@proxy:3128", "http://***@proxy:3128"},
      {"no URL, mail@example.com", "no URL, mail@example.com"},
      {"://@", "://***@"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lv::log_masks::maskUrlCredentials(c.input), c.expected) << c.input;
  }
  // The request masks cover it too.
  EXPECT_EQ(Utilities::hideCredentials("proxy http://lumi:s3cr3t@10.0.0.1:3128").find("s3cr3t"), std::string::npos);
}

TEST(HideUsername, LongTextsTakeNoTime) {
  // A regular-expression engine that backtracks blows up or overflows on this.
  const std::string longRun(200000, 'a');
  EXPECT_EQ(Utilities::hideUsername(longRun), longRun);
  EXPECT_EQ(Utilities::hideUsername(longRun + "@example.com"), std::string(200000, '*') + "@example.com");
}

// The masks as they were first written (a search per marker, a copy of the text with
// "%40" read as "@"), kept to check the one-pass masks against.
namespace earlier {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string maskValues(std::string_view text, std::string_view marker, char stop, std::size_t minimumLength,
                       const std::string& mask) {
  std::string out;
  std::size_t pos = 0;
  std::size_t searchFrom = 0;
  while (true) {
    const std::size_t hit = findIgnoringCase(text, marker, searchFrom);
    if (hit == std::string_view::npos) break;
    const std::size_t valueStart = hit + marker.size();
    std::size_t valueEnd = text.find(stop, valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    if (valueEnd - valueStart < minimumLength) {
      searchFrom = hit + 1;
      continue;
    }
    out.append(text.substr(pos, hit - pos));
    out.append(marker);
    out.append(mask);
    pos = searchFrom = valueEnd;
  }
  out.append(text.substr(pos));
  return out;
}

std::string hidePassword(std::string_view text, const std::string& mask) {
  return maskValues(maskValues(text, "Password=", '&', 1, mask), "password: '", '\'', 0, mask);
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '%' || c == '+' || c == '-';
}
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDomainCharacter(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool domainFollows(std::string_view s, std::size_t at) {
  if (at >= s.size() || s[at] != '@') return false;
  std::size_t end = at + 1;
  while (end < s.size() && isDomainCharacter(s[end])) ++end;
  for (std::size_t dot = at + 2; dot + 2 < end; ++dot)
    if (s[dot] == '.' && isLetter(s[dot + 1]) && isLetter(s[dot + 2])) return true;
  return false;
}

std::string hideUsername(std::string_view text) {
  std::string search;
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "%40") == 0) {
      search += '@';
      origin.push_back(i);
      i += 3;
    } else {
      search += text[i];
      origin.push_back(i);
      ++i;
    }
  }
  std::string out(text);
  std::size_t i = 0;
  while (i < search.size()) {
    if (!isNameCharacter(search[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < search.size() && isNameCharacter(search[end])) ++end;
    if (end - i >= 2 && domainFollows(search, end))
      for (std::size_t k = i; k < end; ++k) out[origin[k]] = '*';
    i = end;
  }
  return out;
}

}  // namespace earlier

// Texts made of the pieces the masks look for, in every order and letter case.
TEST(LogMasks, SameAsTheFirstMasksOnRandomTexts) {
  static const char* pieces[] = {"Password=", "PASSWORD=", "passWord=", "password: '", "Password: '", "password:'",
                                 "password", "Pass", "=", "&", "'", "@", "%40", "%4", "%", "40", "0", "4", ".", "-",
                                 "_", "+", "a", "Zq", "x9", "ex.com", "co", ".uk", "%%40", "@@", " ", "\n", "\xc3\xa9",
                                 "p", "P"};
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 24); n > 0; --n) text += pieces[random() % std::size(pieces)];
    const std::string mask(6 + random() % 10, '*');
    ASSERT_EQ(lv::log_masks::maskPasswords(text, mask), earlier::hidePassword(text, mask)) << text;
    ASSERT_EQ(lv::log_masks::maskUserNames(text), earlier::hideUsername(text)) << text;
  }
}

TEST(LogMasks, SameAsTheFirstMasksOnRequests) {
  const std::string request =
      R"({"client-action-request":{"request-data":{"user":{"email":"s2301457@campus.example.ac.uk",)"
      R"("launch-url":"https://h.example/x?user=ab%40c.de&Password=hunter2&y=1"}}},"note":"password: 'pw'"})";
  const std::string mask = "*********";
  EXPECT_EQ(lv::log_masks::maskPasswords(request, mask), earlier::hidePassword(request, mask));
  EXPECT_EQ(lv::log_masks::maskUserNames(request), earlier::hideUsername(request));
  EXPECT_NE(lv::log_masks::maskUserNames(request), request);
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
