/*
 * Checks the helpers that map JSON values to property lists and back: parse reads XML or binary
 * bytes, readFile reads a path, toXml writes XML, writeFileAtomically replaces a file and
 * setPermissions sets its mode. Binary data appears in JSON as an object whose only key is $data,
 * holding base64. The tests round-trip every kind, build binary input directly with libplist, feed
 * unreadable bytes, and refuse values without a property-list form. They also confirm that failed
 * or interrupted writes keep the old file and leave no temporary files.
 */
#include <plist/plist.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One member of each kind. These include an integer above 2^53 (9007199254740993), the 64-bit
// minimum, whole reals that must stay reals, text needing XML escapes, and $data objects, an empty
// one included.
const json kEveryType = {
    {"bool-true", true},
    {"bool-false", false},
    {"int-zero", 0},
    {"int-one", 1},
    {"int-negative", -42},
    {"int-large", 9007199254740993LL},
    {"int-min", std::numeric_limits<std::int64_t>::min()},
    {"real", 2.5},
    {"real-whole", 3.0},
    {"real-negative", -0.125},
    {"string", "plain"},
    {"string-markup", "<a href=\"x\">&amp; 'q'</a>"},
    {"string-unicode", "Zoë – 日本語 – 🎉"},
    {"string-empty", ""},
    {"data", {{"$data", "AAEC/f7/"}}},
    {"data-empty", {{"$data", ""}}},
    {"array", json::array({1, "two", false, json::array(), json::object()})},
    {"dict", {{"nested", {{"deeper", {{"k", "v"}}}}}, {"empty", json::object()}}},
};

// Serialises a libplist node to binary and frees both the byte buffer and the node, so callers
// must not use the node afterwards.
std::string toBinary(plist_t node) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(node);
  return out;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Masks with 07777 to keep permission, setuid, setgid and sticky bits and drop the file type.
  return st.st_mode & 07777;
}

// Files in the folder other than the named ones (left-over temporary files).
std::vector<std::string> strays(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    // Collects every name not in the expected list.
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
  }
  return out;
}

}  // namespace

TEST(PropertyList, EveryTypeSurvivesAFileRoundTrip) {
  lv::test::TempRoot root;
  const auto file = root / "/Library/Preferences/every.plist";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(lv::plist::writeFileAtomically(file, kEveryType));
  const auto back = lv::plist::readFile(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kEveryType);
  // Kinds are checked apart from ==, since a whole real and an integer could compare equal as JSON
  // numbers.
  EXPECT_TRUE((*back)["bool-true"].is_boolean());
  EXPECT_TRUE((*back)["int-one"].is_number_integer());
  EXPECT_TRUE((*back)["real-whole"].is_number_float());

  // A top level that is not a dictionary is a property list too.
  const json array = json::array({"a", 1});
  // toXml returns an optional; a top-level array must parse back to the same array.
  EXPECT_EQ(lv::plist::parse(*lv::plist::toXml(array)), array);
}

TEST(PropertyList, XmlTypesMapWithoutGuessing) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>flag</key><true/>
  <key>off</key><false/>
  <key>count</key><integer>1</integer>
  <key>negative</key><integer>-7</integer>
  <key>ratio</key><real>1.0</real>
  <key>text-one</key><string>1</string>
  <key>text-yes</key><string>YES</string>
  <key>when</key><date>2024-03-01T12:34:56Z</date>
  <key>blob</key><data>aGVsbG8=</data>
</dict>
</plist>
)";
  const auto value = lv::plist::parse(xml);
  ASSERT_TRUE(value);
  // The XML tag alone decides the kind. <string>1</string> and <string>YES</string> stay text,
  // <real>1.0</real> stays a float, <date> becomes its text, and <data> keeps its base64 under
  // $data.
  const json expected = {{"flag", true},       {"off", false},          {"count", 1},
                         {"negative", -7},     {"ratio", 1.0},          {"text-one", "1"},
                         {"text-yes", "YES"},  {"when", "2024-03-01T12:34:56Z"},
                         {"blob", {{"$data", "aGVsbG8="}}}};
  EXPECT_EQ(*value, expected);
  EXPECT_TRUE((*value)["flag"].is_boolean());
  EXPECT_TRUE((*value)["count"].is_number_integer());
  EXPECT_TRUE((*value)["ratio"].is_number_float());
  EXPECT_TRUE((*value)["text-one"].is_string());
}

TEST(PropertyList, XmlTextEndsAtARawNulByte) {
  const std::string xml = std::string(R"(<?xml version="1.0"?><plist version="1.0"><dict>)") +
                          "<key>k</key><string>x" + '\0' + "y</string></dict></plist>";
  EXPECT_EQ(lv::plist::parse(xml), (json{{"k", "x"}}));
}

TEST(PropertyList, BinaryInputReadsLikeXml) {
  lv::test::TempRoot root;
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "enabled", plist_new_bool(1));
  plist_dict_set_item(dict, "count", plist_new_uint(300000));
  // -5 is stored as its unsigned 64-bit bit pattern, and the reader must give back -5.
  plist_dict_set_item(dict, "negative", plist_new_uint(static_cast<uint64_t>(-5LL)));
  plist_dict_set_item(dict, "ratio", plist_new_real(0.75));
  plist_dict_set_item(dict, "name", plist_new_string("Zoë"));
  // Three bytes, 00 01 ff, which read back as the base64 AAH/.
  plist_dict_set_item(dict, "blob", plist_new_data("\x00\x01\xff", 3));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("a"));
  plist_array_append_item(list, plist_new_bool(0));
  plist_dict_set_item(dict, "list", list);
  const std::string binary = toBinary(dict);
  // Binary property lists begin with bplist00; this confirms the input really is binary before
  // reading it.
  ASSERT_EQ(binary.rfind("bplist00", 0), 0u);

  const auto value = lv::plist::readFile(root.write("/Library/Preferences/binary.plist", binary));
  ASSERT_TRUE(value);
  const json expected = {{"enabled", true}, {"count", 300000},   {"negative", -5},
                         {"ratio", 0.75},   {"name", "Zoë"},     {"blob", {{"$data", "AAH/"}}},
                         {"list", json::array({"a", false})}};
  EXPECT_EQ(*value, expected);
}

TEST(PropertyList, UnreadableInputReadsAsNothing) {
  lv::test::TempRoot root;
  const std::string xml = *lv::plist::toXml(kEveryType);
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "k", plist_new_string("a value long enough to matter"));
  const std::string binary = toBinary(dict);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // {"\u00e9\u0000b": "ok"} as a binary list writes it: the key is UTF-16 holding U+0000.
  const unsigned char nulKey[] = {
      0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x63, 0x00, 0xe9,
      0x00, 0x00, 0x00, 0x62, 0x52, 0x6f, 0x6b, 0x08, 0x0b, 0x12, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15};
  const std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "this is not a property list"},
      {"json", R"({"a": 1})"},
      {"truncated xml", xml.substr(0, xml.size() / 2)},
      {"truncated binary", binary.substr(0, binary.size() - 12)},
      {"binary magic only", "bplist00"},
      {"nul bytes", std::string(64, '\0')},
      {"binary key holding U+0000", std::string(reinterpret_cast<const char*>(nulKey), sizeof nulKey)},
  };
  for (const auto& c : cases) {
    // Each case must fail both from memory and from a file holding the same bytes.
    EXPECT_FALSE(lv::plist::parse(c.bytes)) << c.what;
    const auto file = root.write(std::string("/cases/") + c.what, c.bytes);
    EXPECT_FALSE(lv::plist::readFile(file)) << c.what;
  }
  // A missing file and a folder must also read as nothing.
  EXPECT_FALSE(lv::plist::readFile(root / "/missing.plist"));
  EXPECT_FALSE(lv::plist::readFile(root / "/cases"));
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreRefused) {
  // null has no property-list form at any level, and a $data object must hold a valid base64
  // string.
  for (const json& value : {json(nullptr), json{{"k", nullptr}}, json::array({1, nullptr}),
                            json{{"blob", {{"$data", "not base64!"}}}}, json{{"blob", {{"$data", 5}}}}})
    EXPECT_FALSE(lv::plist::toXml(value)) << value.dump();
  // A dictionary that merely contains "$data" among other keys stays a dictionary.
  const json notData = {{"$data", "AA=="}, {"other", 1}};
  EXPECT_EQ(lv::plist::parse(*lv::plist::toXml(notData)), notData);
}

TEST(PropertyList, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  lv::test::TempRoot root;
  const auto file = root.write("/Library/Preferences/user.plist", *lv::plist::toXml(json{{"old", true}}));
  const std::string before = root.read("/Library/Preferences/user.plist");

  // A value that cannot be written must fail without touching the existing file.
  EXPECT_FALSE(lv::plist::writeFileAtomically(file, json{{"bad", nullptr}}));
  EXPECT_EQ(root.read("/Library/Preferences/user.plist"), before);

  // The target is a folder: the rename fails, even for root.
  const auto folderTarget = root / "/Library/Preferences/folder.plist";
  // The folder has content, so rename cannot replace it; the write must fail and leave the folder
  // as it was.
  fs::create_directories(folderTarget / "inside");
  EXPECT_FALSE(lv::plist::writeFileAtomically(folderTarget, json{{"k", 1}}));
  EXPECT_TRUE(fs::is_directory(folderTarget / "inside"));

  // The parent folder does not exist.
  EXPECT_FALSE(lv::plist::writeFileAtomically(root / "/No/Such/Folder/x.plist", json{{"k", 1}}));

  // The disk "fills up" in the middle of the write: a child with a tiny file-size limit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const json big = {{"text", std::string(100000, 'x')}};
    ::_exit(lv::plist::writeFileAtomically(file, big) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "write did not report the failure";
  EXPECT_EQ(root.read("/Library/Preferences/user.plist"), before);

  // Only the two expected names may remain, so none of the failed writes above left a temporary
  // file behind.
  EXPECT_EQ(strays(file.parent_path(), {"user.plist", "folder.plist"}), std::vector<std::string>{});
}

TEST(PropertyList, ReplacedFileKeepsItsModeAndNewFilesAreReadable) {
  lv::test::TempRoot root;
  fs::create_directories(root / "/Library/Preferences");
  const auto fresh = root / "/Library/Preferences/fresh.plist";
  ASSERT_TRUE(lv::plist::writeFileAtomically(fresh, json{{"k", 1}}));
  // A newly created file gets mode 0644.
  EXPECT_EQ(modeOf(fresh), 0644u);

  ASSERT_TRUE(lv::plist::setPermissions(fresh, 0600));
  EXPECT_EQ(modeOf(fresh), 0600u);
  // Replacing a file whose mode is 0600 must keep 0600 rather than fall back to the 0644 of a new
  // file.
  ASSERT_TRUE(lv::plist::writeFileAtomically(fresh, json{{"k", 2}}));
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(lv::plist::readFile(fresh), (json{{"k", 2}}));

  // setPermissions on a path that does not exist must report failure.
  EXPECT_FALSE(lv::plist::setPermissions(root / "/Library/Preferences/missing.plist", 0644));
}
