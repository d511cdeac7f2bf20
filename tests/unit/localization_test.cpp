/*
 * Tests LocalizationTable reading .strings text into key and value entries: load reads a file, and
 * parse reads text in the "key" = "value"; form with quoting, escapes and comments. The shared
 * fixture must give the same thirteen entries as a UTF-8 file and when rewritten as UTF-8 with a
 * byte-order mark or as UTF-16 of either byte order. A missing key shows as the key itself, and
 * malformed text or a missing file gives no table.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Localization.h"
#include "support/TempRoot.h"

namespace {

// LV_FIXTURES_DIR is a compile-time macro naming the fixtures folder.
const std::filesystem::path kFixture = std::filesystem::path(LV_FIXTURES_DIR) / "strings/Sample.strings";

std::string readFixture() {
  std::ifstream in(kFixture, std::ios::binary);
  // The file is read in binary mode, so the other encodings are built from exactly the stored
  // bytes.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The UTF-8 text as UTF-16 with a byte-order mark.
std::string utf16(const std::string& utf8, bool bigEndian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int extra;
    // The lead byte sets the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. Its low bits start the code point, and each following byte adds six
    // more bits.
    if (c < 0x80) cp = c, extra = 0;
    else if (c < 0xE0) cp = c & 0x1F, extra = 1;
    else if (c < 0xF0) cp = c & 0x0F, extra = 2;
    else cp = c & 0x07, extra = 3;
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    // A code point above 0xFFFF becomes a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
    // high unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  // The mark is FE FF for big-endian and FF FE for little-endian; each unit then follows in that
  // same byte order.
  std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

void expectSampleTable(const lv::LocalizationTable& table, const std::string& encoding) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Main state message - Initialising", "Lumivane is initializing"},  // the later entry wins
      {"Quoted", "Say \"hello\""},
      {"Backslash", "C:\\Apps"},
      {"Lines", "first\nsecond\ttabbed"},
      {"Accent", "Café – ok"},
      {"Emoji", "🎉"},
      {"Raw UTF-8", "Zoë – 日本語"},
      {"Comment-like", "keeps // and /* inside */ quotes"},
      {"Equals; semicolon", "a = b; c"},
      {"Empty", ""},
      {"Spaced", "value on the next line"},
      {"bareKey", "bareValue"},
      {"Alone", "Alone"},
  };
  for (const auto& [key, text] : expected) {
    EXPECT_TRUE(table.has(key)) << encoding << ": " << key;
    EXPECT_EQ(table.text(key), text) << encoding << ": " << key;
  }
  // Comparing the count catches extra entries, and with the duplicated Initialising key it shows
  // that a repeated key replaces the earlier entry instead of adding one.
  EXPECT_EQ(table.entries().size(), expected.size()) << encoding;
}

}  // namespace

TEST(LocalizationTable, ReadsTheSampleInEveryEncoding) {
  const std::string utf8 = readFixture();
  auto fromFile = lv::LocalizationTable::load(kFixture);
  ASSERT_TRUE(fromFile);
  expectSampleTable(*fromFile, "UTF-8 file");

  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-16LE", utf16(utf8, false)},
      {"UTF-16BE", utf16(utf8, true)},
  };
  lv::test::TempRoot root;
  for (const auto& [name, bytes] : encodings) {
    // Every variant is written from the same UTF-8 bytes, so any difference in the resulting table
    // comes from how load reads that encoding.
    auto table = lv::LocalizationTable::load(root.write("/Resources/" + name + ".strings", bytes));
    ASSERT_TRUE(table) << name;
    expectSampleTable(*table, name);
  }
}

// text falls back to the key for unknown keys, and has is the only way to tell a missing key from
// one whose text equals it. Text made only of comments parses to an empty table, not a failure.
TEST(LocalizationTable, MissingKeyShowsAsTheKey) {
  auto table = lv::LocalizationTable::parse("\"Known\" = \"Text\";");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->text("Known"), "Text");
  EXPECT_FALSE(table->has("Main state message - Unknown"));
  EXPECT_EQ(table->text("Main state message - Unknown"), "Main state message - Unknown");

  auto empty = lv::LocalizationTable::parse("  /* nothing but a comment */\n// and another\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());
}

TEST(LocalizationTable, MalformedTablesAreRefused) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing semicolon", "\"a\" = \"b\""},
      {"missing value", "\"a\" = ;"},
      {"unterminated string", "\"a\" = \"b;"},
      {"unterminated comment", "\"a\" = \"b\"; /* open"},
      {"dangling escape", "\"a\" = \"b\\"},
      {"bad unicode escape", "\"a\" = \"\\U12G4\";"},
      {"stray text", "\"a\" = \"b\"; = \"c\";"},
  };
  // Each case holds a single defect, and parse must give no table at all rather than the entries
  // read before the defect.
  for (const auto& [what, text] : cases) EXPECT_FALSE(lv::LocalizationTable::parse(text)) << what;
  lv::test::TempRoot root;
  EXPECT_FALSE(lv::LocalizationTable::load(root / "/missing.strings"));
}
