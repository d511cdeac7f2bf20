#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config/Utilities.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/LogCapture.h"
#include "support/ShellHelperChannel.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::ShellHelperChannel;

// All three paths are joined under root_; kUser belongs to alice, the console user paths() gives
// by default.
constexpr const char* kAdmin = "/Library/Preferences/com.lumivane.admin.plist";
constexpr const char* kManaged = "/Library/Managed Preferences/com.lumivane.admin.plist";
constexpr const char* kUser = "/Users/alice/Library/Preferences/com.lumivane.user.plist";

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "/Users/alice/Library/Preferences");
    fs::create_directories(root_ / "/Library/Preferences");
    const auto tool = lv::test::builtProgram("tools/standins/defaults");
    ASSERT_TRUE(fs::exists(tool)) << "build the standin_defaults target first";
    ::setenv("LUMIVANE_DEFAULTS_TOOL", tool.c_str(), 1);
  }
  // Unset so the tool path never carries into tests outside this fixture.
  void TearDown() override { ::unsetenv("LUMIVANE_DEFAULTS_TOOL"); }

  // FixedConsoleUser reports the given name; nullopt means no console user at all.
  std::shared_ptr<lv::Paths> paths(std::optional<std::string> user = "alice") const {
    return std::make_shared<lv::Paths>(root_.path(), std::make_shared<lv::FixedConsoleUser>(std::move(user)));
  }
  // A null helper means admin writes fail and a missing admin file is never created.
  lv::Utilities utilities(lv::HelperChannel* helper) const { return lv::Utilities(paths(), helper); }
  lv::Utilities utilities() { return utilities(&helper_); }

  void writePlist(const char* path, const json& contents) const {
    fs::create_directories((root_ / path).parent_path());
    ASSERT_TRUE(lv::plist::writeFileAtomically(root_ / path, contents));
  }
  json readPlist(const char* path) const {
    auto contents = lv::plist::readFile(root_ / path);
    // A missing or unparsable file reads as JSON null; indexing a non-const null with [] turns it
    // into an object, so checks see null members rather than an exception.
    return contents ? *contents : json();
  }

  // Declared before the helpers because members are built in order and both helpers take root_ /
  // kAdmin.
  lv::test::TempRoot root_;
  lv::test::LogCapture logs_;
  ShellHelperChannel helper_{root_ / kAdmin};
  // Differs from helper_ only in its AdminConfig mode, RecordOnly; the BaseUrl tests pair it with
  // an admin file that already exists.
  ShellHelperChannel recordingHelper_{root_ / kAdmin, ShellHelperChannel::AdminConfig::RecordOnly};
};

TEST_F(ConfigStoreTest, ManagedFileWinsOverAFreshWrite) {
  writePlist(kManaged, {{"environment", {{"BaseUrl", "https://managed.example"}}}});
  writePlist(kAdmin, {{"environment", {{"BaseUrl", "https://old.example"}, {"CentralApi", "https://api"}}}});
  auto u = utilities();

  // Writes always target the admin file, even while a managed file is there to override the read.
  ASSERT_TRUE(u.writeToAdminConfigurationFile("environment", "BaseUrl", "https://fresh.example"));
  // The write went to the admin file, kept its neighbours, and left the managed file alone...
  EXPECT_EQ(readPlist(kAdmin)["environment"]["BaseUrl"], "https://fresh.example");
  EXPECT_EQ(readPlist(kAdmin)["environment"]["CentralApi"], "https://api");
  EXPECT_EQ(readPlist(kManaged)["environment"]["BaseUrl"], "https://managed.example");
  // ...but every read takes the managed value, without asking the helper to create anything.
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "BaseUrl"), "https://managed.example");
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment.BaseUrl"), "https://managed.example");
  // The managed file replaces the admin file as a whole, so a key only the admin file holds reads
  // as missing.
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "CentralApi"), std::nullopt);  // no merging
  EXPECT_EQ(helper_.commandCount("create_admin_config"), 0u);
  EXPECT_TRUE(logs_.contains("Admin settings found in Managed Preferences Directory at path : "));
}

// With neither admin file present, every admin read sends create_admin_config, so two reads make
// two requests. The values read back are the ones the created file holds.
TEST_F(ConfigStoreTest, EveryAdminOpenAsksTheHelperWhileNoManagedFileExists) {
  auto u = utilities();
  EXPECT_EQ(u.readFromAdminConfigurationFile("behavior", "show-initialization-splash"), "1");
  EXPECT_EQ(u.readFromAdminConfigurationFile("flags", "svoruo"), "0");
  EXPECT_EQ(helper_.commandCount("create_admin_config"), 2u);
  // The request is a pretty-printed command document.
  EXPECT_EQ(json::parse(helper_.requests().front()), json({{"command", "create_admin_config"}}));
  // A newline in the request shows it was pretty-printed, not dumped on one line.
  EXPECT_NE(helper_.requests().front().find('\n'), std::string::npos);
  EXPECT_TRUE(logs_.contains(
      "Admin configuration file does not exists. Will ask Priviliged Helper to create admin config file: "));
}

// Booleans read as "1" or "0", numbers as decimal text, and strings verbatim; a missing property
// or section gives nullopt.
TEST_F(ConfigStoreTest, AdminValuesReadAsText) {
  writePlist(kAdmin, {{"behavior", {{"disable-pre-deploy", true}, {"ignore-wvd", false}, {"disable-update-checks", "true"}}},
                      {"flags", {{"use-new-os-arch-options", 2}, {"svoros", -1}}}});
  // No helper is needed because the admin file already exists.
  auto u = utilities(nullptr);
  struct Case {
    const char* section;
    const char* property;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"behavior", "disable-pre-deploy", "1"},
      {"behavior", "ignore-wvd", "0"},
      {"behavior", "disable-update-checks", "true"},  // text stays text
      {"flags", "use-new-os-arch-options", "2"},
      {"flags", "svoros", "-1"},
      {"flags", "svoruo", std::nullopt},
      {"nosection", "svoruo", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u.readFromAdminConfigurationFile(c.section, c.property), c.text) << c.section << "/" << c.property;
  }
  // Two spaces after the comma are part of the log text and must match exactly.
  EXPECT_TRUE(logs_.contains("Read from admin configuration file,  section 'behavior' property 'disable-pre-deploy'. Value is: 1"));
  // The key-path form reads a missing value as "(null)".
  EXPECT_EQ(u.readFromAdminConfigurationFile("behavior.disable-pre-deploy"), "1");
  // Unlike the section-and-property form, a missing key path reads as the text "(null)", including
  // a path that runs through a non-dictionary.
  EXPECT_EQ(u.readFromAdminConfigurationFile("behavior.nothing"), "(null)");
  EXPECT_EQ(u.readFromAdminConfigurationFile("behavior.disable-pre-deploy.deeper"), "(null)");
}

TEST_F(ConfigStoreTest, NoAdminFileAndNoHelperReadsNothing) {
  auto u = utilities(nullptr);
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "CentralApi"), std::nullopt);
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment.CentralApi"), std::nullopt);
  // One error line for each of the two reads.
  EXPECT_EQ(logs_.count("[error] Failed to open admin configuration file while reading."), 2u);
}

// The user file's institution-id wins whenever the key is present, even as an empty string; the
// admin value fills in only when the key is absent.
TEST_F(ConfigStoreTest, InstitutionIdFallsBackOnlyWhenMissing) {
  writePlist(kAdmin, {{"environment", {{"institution-id", "admin-inst"}}}});
  struct Case {
    json userFile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"institution-id", ""}}, ""},  // an empty text is a value
      {{{"institution-id", "user-inst"}}, "user-inst"},
      {json::object(), "admin-inst"},
  };
  for (const auto& c : cases) {
    // The file is rewritten for each case and a fresh Utilities reads it.
    writePlist(kUser, c.userFile);
    EXPECT_EQ(utilities(nullptr).readFromUserConfigurationFile("institution-id"), c.expected) << c.userFile.dump();
  }
}

TEST_F(ConfigStoreTest, NewUserFileIsSeededFromTheAdminFileWithMode0666) {
  // With umask 022, a file created with mode 0666 would come out 0644; ending at 0666 shows the
  // mode is set apart from the umask.
  const mode_t saved = ::umask(022);
  writePlist(kAdmin, {{"environment", {{"institution-id", "inst-7"}}}});
  auto u = utilities();
  // This first read creates the user file; Version is not among the seeded keys, so the result is
  // nullopt.
  EXPECT_EQ(u.readFromUserConfigurationFile("Version"), std::nullopt);
  ::umask(saved);
  // The seed holds only institution-id, taken from the admin file's environment section.
  EXPECT_EQ(readPlist(kUser), json({{"institution-id", "inst-7"}}));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / kUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_TRUE(logs_.contains("User configuration file does not exists. Creating an empty shared configuration file."));

  // A later write replaces the file atomically and keeps it writable for everyone.
  ASSERT_TRUE(u.writeToUserConfigurationFile("Version", "2.1"));
  ASSERT_EQ(::stat((root_ / kUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(readPlist(kUser), json({{"institution-id", "inst-7"}, {"Version", "2.1"}}));
}

TEST_F(ConfigStoreTest, NewUserFileWithoutAdminFileIsSeededEmptyWithoutAskingTheHelper) {
  // The user file is seeded with an empty institution-id, and reaching for the admin value does
  // not send create_admin_config.
  EXPECT_EQ(utilities().readFromUserConfigurationFile("Version"), std::nullopt);
  EXPECT_EQ(readPlist(kUser), json({{"institution-id", ""}}));
  EXPECT_EQ(helper_.commandCount("create_admin_config"), 0u);
}

TEST_F(ConfigStoreTest, UserWritesSetAndRemoveKeys) {
  auto u = utilities(nullptr);
  ASSERT_TRUE(u.writeToUserConfigurationFile("ApplicationPath", "/Applications/Lumivane.app"));
  ASSERT_TRUE(u.writeToUserConfigurationFile("Version", "3.0"));
  // Writing nullopt removes the key instead of storing an empty value.
  ASSERT_TRUE(u.writeToUserConfigurationFile("Version", std::nullopt));
  EXPECT_EQ(readPlist(kUser), json({{"institution-id", ""}, {"ApplicationPath", "/Applications/Lumivane.app"}}));
  EXPECT_TRUE(logs_.contains("Writing property Version to user configuration file. New value is: 3.0."));
  EXPECT_EQ(u.readFromUserConfigurationFile("ApplicationPath"), "/Applications/Lumivane.app");
  EXPECT_TRUE(logs_.contains("Read property ApplicationPath from user configuration file. Value is: /Applications/Lumivane.app"));
}

// The admin file lacks BaseUrl and the user file has it: the read returns the user value, writes
// it into the admin environment through the helper, and deletes it from the user file.
TEST_F(ConfigStoreTest, BaseUrlFromTheUserFileMovesIntoTheAdminFile) {
  writePlist(kAdmin, {{"environment", {{"institution-id", "inst"}}}});
  writePlist(kUser, {{"institution-id", "inst"}, {"BaseUrl", "https://hub.example/"}});
  auto u = utilities(&recordingHelper_);
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "BaseUrl"), "https://hub.example/");
  EXPECT_EQ(readPlist(kAdmin)["environment"], json({{"institution-id", "inst"}, {"BaseUrl", "https://hub.example/"}}));
  EXPECT_EQ(readPlist(kUser), json({{"institution-id", "inst"}}));
  // Now found in the admin file, from where it is read next time.
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "BaseUrl"), "https://hub.example/");
}

TEST_F(ConfigStoreTest, BaseUrlStaysInTheUserFileWhenTheAdminWriteFails) {
  writePlist(kAdmin, {{"environment", {{"institution-id", "inst"}}}});
  writePlist(kUser, {{"BaseUrl", "https://hub.example/"}});
  // The read still returns the user's BaseUrl, but nothing moves because the admin write failed.
  auto u = utilities(nullptr);  // no helper: the write cannot happen
  EXPECT_EQ(u.readFromAdminConfigurationFile("environment", "BaseUrl"), "https://hub.example/");
  EXPECT_EQ(readPlist(kUser)["BaseUrl"], "https://hub.example/");
  EXPECT_FALSE(readPlist(kAdmin)["environment"].contains("BaseUrl"));
  EXPECT_TRUE(logs_.contains("[error] Failed to open configuration file while writting."));
}

// The text "(null)" in the user file is treated as no value, so the read gives nullopt and neither
// file changes.
TEST_F(ConfigStoreTest, BaseUrlFallbackIgnoresNullTextAndEmptyAdminValue) {
  writePlist(kAdmin, {{"environment", {{"institution-id", "inst"}}}});
  writePlist(kUser, {{"BaseUrl", "(null)"}});
  EXPECT_EQ(utilities(&recordingHelper_).readFromAdminConfigurationFile("environment", "BaseUrl"), std::nullopt);
  EXPECT_EQ(readPlist(kUser)["BaseUrl"], "(null)");
  EXPECT_FALSE(readPlist(kAdmin)["environment"].contains("BaseUrl"));

  // An empty admin value is a value: no fallback.
  writePlist(kAdmin, {{"environment", {{"BaseUrl", ""}}}});
  writePlist(kUser, {{"BaseUrl", "https://hub.example/"}});
  // The empty admin string is returned as is, and the user's BaseUrl stays put.
  EXPECT_EQ(utilities(&recordingHelper_).readFromAdminConfigurationFile("environment", "BaseUrl"), "");
  EXPECT_EQ(readPlist(kUser)["BaseUrl"], "https://hub.example/");
}

TEST_F(ConfigStoreTest, HostileValuesTravelAsDataAndRunNothing) {
  writePlist(kAdmin, {{"environment", {{"CentralApi", "https://api"}}}});
  const std::string marker = (root_ / "/pwned").string();
  // Quotes, $HOME, backticks and $( ) would touch the marker if any text reached a shell as code;
  // the last value is empty.
  const std::string values[] = {
      "https://hub/it's",
      "https://hub/say \"hi\"",
      "https://hub/$HOME",
      "https://hub/`touch " + marker + "`",
      "https://hub/$(touch " + marker + ")",
      "https://hub/a'; touch " + marker + "; echo '",
      "https://hub/\\'\\\"",
      "",
  };
  auto u = utilities();
  for (const auto& value : values) {
    ASSERT_TRUE(u.writeToAdminConfigurationFile("environment", "BaseUrl", value)) << value;
    EXPECT_EQ(readPlist(kAdmin)["environment"]["BaseUrl"], value);
    // One named operation whose parameters are the texts themselves.
    EXPECT_EQ(json::parse(helper_.requests().back()),
              (json{{"command", "write_admin_property"}, {"section", "environment"}, {"key", "BaseUrl"}, {"value", value}}));
  }
  // What the helper would not write is sent all the same, as data, and refused there.
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"environment", "BaseUrl", "-int"},
      {"environment", "BaseUrl", "line one\nline two; touch " + marker},
      {"environment", "p0", "https://x"},
      {"sec'$(touch " + marker + ")", "it's", "https://x"},
  };
  // Each refused write still sends a request, and its section member is the text exactly as
  // passed.
  for (const auto& [section, key, value] : refused) {
    EXPECT_FALSE(u.writeToAdminConfigurationFile(section, key, value)) << section << key << value;
    EXPECT_EQ(json::parse(helper_.requests().back())["section"], section);
  }
  // The marker never appeared, so no value was run as a command.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(readPlist(kAdmin)["environment"]["CentralApi"], "https://api");
  EXPECT_FALSE(readPlist(kAdmin).contains("sec'$(touch " + marker + ")"));
}

TEST_F(ConfigStoreTest, AdminWriteFailures) {
  auto u = utilities();
  // A NUL cannot travel in a command line: refused rather than cut short.
  EXPECT_FALSE(u.writeToAdminConfigurationFile("environment", "BaseUrl", std::string("a\0b", 3)));
  EXPECT_TRUE(helper_.requests().empty());
  // The tool's failure is the write's failure.
  ::setenv("LUMIVANE_DEFAULTS_TOOL", "/bin/false", 1);
  EXPECT_FALSE(u.writeToAdminConfigurationFile("environment", "BaseUrl", "https://x"));
  // Two such lines so far: one for the NUL refusal and one for the failing tool.
  EXPECT_EQ(logs_.count("[error] Failed to open configuration file while writting."), 2u);
  // Without a helper the result code stays 255.
  EXPECT_FALSE(utilities(nullptr).writeToAdminConfigurationFile("environment", "BaseUrl", "x"));
  // The log text keeps its own spelling and must match exactly.
  EXPECT_TRUE(logs_.contains("Writing to admin configuratin file. Section: environment. Property BaseUrl. New value is: x."));
}

// A truncated property list: reads give nullopt, while writes and removeBaseUrlFromUserConfig
// refuse instead of replacing the file. The bytes on disk stay exactly as written.
TEST_F(ConfigStoreTest, UnparsableUserFileIsNeverOverwritten) {
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>broken";
  root_.write(kUser, garbage);
  auto u = utilities();
  EXPECT_EQ(u.readFromUserConfigurationFile("Version"), std::nullopt);
  EXPECT_EQ(u.readFromUserConfigurationFile("institution-id"), std::nullopt);
  EXPECT_FALSE(u.writeToUserConfigurationFile("Version", "1.0"));
  EXPECT_FALSE(u.removeBaseUrlFromUserConfig());
  EXPECT_EQ(root_.read(kUser), garbage);
  // Two reads and two refused changes, each logged once.
  EXPECT_EQ(logs_.count("[error] Failed to open user configuration file while reading."), 2u);
  EXPECT_EQ(logs_.count("[error] Failed to open user configuration file for writting."), 2u);
}

// Without a console user there is no user path, so reads and writes fail with logged errors, and
// the user is logged as "(null)".
TEST_F(ConfigStoreTest, NoConsoleUserGivesLoggedFailures) {
  lv::Utilities u(paths(std::nullopt), &helper_);
  EXPECT_EQ(u.userConfigurationFilePath(), std::nullopt);
  EXPECT_EQ(u.readFromUserConfigurationFile("Version"), std::nullopt);
  EXPECT_FALSE(u.writeToUserConfigurationFile("Version", "1.0"));
  EXPECT_TRUE(logs_.contains("console user: (null)"));
  EXPECT_TRUE(logs_.contains("[error] Failed to open user configuration file while reading."));
  EXPECT_TRUE(logs_.contains("[error] Failed to open user configuration file for writting."));
}

TEST_F(ConfigStoreTest, UserFolderMissingGivesLoggedFailures) {
  // Without the user's folder the file cannot be created, and the folder is not made either.
  fs::remove_all(root_ / "/Users/alice");
  auto u = utilities();
  EXPECT_EQ(u.readFromUserConfigurationFile("Version"), std::nullopt);
  EXPECT_TRUE(logs_.contains("[error] Failed to create user configuration file:" + (root_ / kUser).string()));
  EXPECT_FALSE(fs::exists(root_ / "/Users/alice"));
}

// Building a Utilities tries to move the legacy admin file onto the admin path. While the admin
// file exists, the move fails with "File exists" at each construction and both files stay.
TEST_F(ConfigStoreTest, LegacyAdminFileMovesOnlyWhenNoAdminFileExists) {
  constexpr const char* kLegacy = "/Library/Preferences/com.tessarine.lumivane.plist";
  writePlist(kLegacy, {{"environment", {{"institution-id", "legacy"}}}});
  writePlist(kAdmin, {{"environment", {{"institution-id", "current"}}}});
  utilities(nullptr);
  utilities(nullptr);
  // Tried at every start, failing each time; both files stay as they are.
  EXPECT_EQ(logs_.count("Error moving admin file: File exists"), 2u) << logs_.text();
  EXPECT_EQ(readPlist(kAdmin)["environment"]["institution-id"], "current");
  EXPECT_TRUE(fs::exists(root_ / kLegacy));

  fs::remove(root_ / kAdmin);
  logs_.clear();
  utilities(nullptr);
  // After the admin file is removed the move succeeds, yet it is still logged at info level, with
  // an empty error text.
  EXPECT_TRUE(logs_.contains("[info] Error moving admin file: \n")) << logs_.text();
  EXPECT_EQ(readPlist(kAdmin)["environment"]["institution-id"], "legacy");
  EXPECT_FALSE(fs::exists(root_ / kLegacy));
}

// The first move fails because the user file exists; the second attempt succeeds, so the legacy
// contents replace the current file.
TEST_F(ConfigStoreTest, LegacyUserFileReplacesTheUserFile) {
  constexpr const char* kLegacy = "/Users/alice/Library/Preferences/com.tessarine.lumivane.plist";
  writePlist(kLegacy, {{"institution-id", "legacy"}});
  writePlist(kUser, {{"institution-id", "current"}});
  utilities(nullptr);
  EXPECT_TRUE(logs_.contains("Error moving user file: File exists"));
  EXPECT_TRUE(logs_.contains("Error moving user file attempt 2: \n"));
  EXPECT_EQ(readPlist(kUser)["institution-id"], "legacy");
  EXPECT_FALSE(fs::exists(root_ / kLegacy));
}

TEST_F(ConfigStoreTest, PathsFollowTheConsoleUser) {
  auto u = utilities(nullptr);
  EXPECT_EQ(u.userConfigurationFilePath(), root_ / kUser);
  // The user path is built from the console user's name, here bob, under /Users.
  EXPECT_EQ(lv::Utilities::getUserConfigurationFilePath(*paths("bob")),
            root_ / "/Users/bob/Library/Preferences/com.lumivane.user.plist");
  EXPECT_EQ(u.adminConfigurationFilePath(), root_ / kAdmin);
  EXPECT_EQ(u.managedAdminConfigurationFilePath(), root_ / kManaged);
  EXPECT_EQ(u.sharedConfigurationFilePath(),
            root_ / "/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist");
  // seedPassword gives eight characters; only the length is checked.
  EXPECT_EQ(u.seedPassword().size(), 8u);
}

}  // namespace
