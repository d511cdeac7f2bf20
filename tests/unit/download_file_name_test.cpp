// The helper saves a download as root under the last path component of a URL the agent
// sends: whatever the URL, the name stays one entry of the download folder, or there is none.
#include <climits>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/net/DownloadFileName.h"

namespace fs = std::filesystem;
using lv::downloadFileName;

namespace {

const fs::path kFolder = "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads";

// Empty when `name` is a single harmless entry of the download folder, else what is wrong.
std::string unsafeBecause(const std::string& name) {
  if (name.empty()) return "empty";
  if (name == "." || name == "..") return "a dot entry";
  if (name.find('/') != std::string::npos) return "holds a slash";
  if (name.find('\0') != std::string::npos) return "holds a NUL";
  if (name.size() > NAME_MAX) return "longer than a file name can be";
  const fs::path joined = (kFolder / name).lexically_normal();
  if (joined.parent_path() != kFolder) return "leaves the folder";
  return {};
}

TEST(DownloadFileName, HostileUrlsGiveNoNameOrAHarmlessOne) {
  const std::string longName(NAME_MAX + 1, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"https://hub.example/files/App.dmg", "App.dmg"},
      {"https://hub.example/files/My%20App%20%282%29.dmg", "My App (2).dmg"},
      {"HTTP://HUB.EXAMPLE/FILES/APP.DMG", "APP.DMG"},
      {"https://user:secret@hub.example/files/App.dmg", "App.dmg"},
      {"https://hub.example/files/./App.dmg", "App.dmg"},
      {"https://hub.example/files/App.dmg?name=../../../etc/passwd", "App.dmg"},
      {"https://hub.example/files/App.dmg#/../../etc/passwd", "App.dmg"},
      {"https://hub.example/files/a%5Cb.dmg", "a\\b.dmg"},  // a backslash is an ordinary character here
      {"https://hub.example/files/%C0%AE%C0%AE", "\xC0\xAE\xC0\xAE"},
      {"https://hub.example/files/-rf", "-rf"},
      {"https://hub.example/files/" + std::string(NAME_MAX, 'a'), std::string(NAME_MAX, 'a')},
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://hub.example/App.dmg", std::nullopt},
      {"https://hub.example", std::nullopt},
      {"https://hub.example/", std::nullopt},
      {"https://hub.example/files/", std::nullopt},
      {"https://hub.example/files/App.dmg/", std::nullopt},
      {"https://hub.example/files/.", std::nullopt},
      {"https://hub.example/files/..", std::nullopt},
      {"https://hub.example/files/%2e", std::nullopt},
      {"https://hub.example/files/%2e%2e", std::nullopt},
      {"https://hub.example/files/%2E%2e", std::nullopt},
      {"https://hub.example/files/.%2E", std::nullopt},
      {"https://hub.example/files/%2F", std::nullopt},
      {"https://hub.example/files/%2f..%2f..%2fetc%2fpasswd", std::nullopt},
      {"https://hub.example/files/..%2F..%2Fescaped", std::nullopt},
      {"https://hub.example/files/%00", std::nullopt},
      {"https://hub.example/files/App.dmg%00.txt", std::nullopt},
      {"https://hub.example/files/" + longName, std::nullopt},
      {"https://hub.example/files/App .dmg", std::nullopt},  // not a URL: a blank must be escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 120));
    const auto name = downloadFileName(c.url);
    EXPECT_EQ(name, c.name);
    if (name) EXPECT_EQ(unsafeBecause(*name), "");
  }
}

// URLs put together at random from the pieces that have let names escape elsewhere.
TEST(DownloadFileName, RandomUrlsNeverNameAnythingOutsideTheFolder) {
  const char* const schemes[] = {"http://", "https://", "HTTPS://", "file://", "ftp://", "", "http:/"};
  const char* const hosts[] = {"hub.example", "127.0.0.1:8080", "[::1]", "u:p@h", ""};
  const char* const pieces[] = {"/",   ".",   "..",  "%2e", "%2E", "%2f", "%2F", "%5c", "\\", "%00", "%",
                                "%%",  "%0",  "?",   "#",   "&",   "=",   ";",   "a",   "Z",  "-",   " ",
                                "%20", "%0a", "%0d", "%C0", "%AE", "é",   "~",   "..;", "//", "%252e"};
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&random](const auto& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(random)];
  };
  int named = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string url = std::string(pick(schemes)) + pick(hosts) + "/";
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int k = 0; k < count; ++k) url += pick(pieces);
    if (random() % 50 == 0) url += std::string(std::uniform_int_distribution<int>(200, 400)(random), 'x');
    const auto name = downloadFileName(url);
    if (!name) continue;
    ++named;
    ASSERT_EQ(unsafeBecause(*name), "") << url;
  }
  // The pieces include plain letters, so many URLs do name a file: the check above ran.
  EXPECT_GT(named, 1000);
}

}  // namespace
