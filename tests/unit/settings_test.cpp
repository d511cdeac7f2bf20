/*
 * Tests lv::setting. With no settings file, a non-empty environment variable overrides the shipped
 * default. Once useSettingsFile names a file, values come only from that plist, and a file with
 * the wrong owner, open write permissions, or given as a link is ignored. The second test needs
 * root to create root-owned files, and at the end it clears the file with an empty path.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/config/Settings.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

TEST(Settings, EnvironmentOverridesShippedDefault) {
  ::unsetenv("LV_TEST_SETTING");
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "shipped");
  ::setenv("LV_TEST_SETTING", "override", 1);
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "override");
  ::setenv("LV_TEST_SETTING", "", 1);
  // An empty variable counts as unset, so the default wins.
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "shipped");
  ::unsetenv("LV_TEST_SETTING");
}

// A real installation takes overrides from the root-owned settings file only.
TEST(Settings, InstalledSettingsComeFromTheRootOwnedFileOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the file must belong to root";
  // toXml returns an optional; the dereference expects serialization to succeed.
  const std::string contents = *lv::plist::toXml({{"LV_TEST_SETTING", "from the file"}});
  ::setenv("LV_TEST_SETTING", "from the environment", 1);
  ::setenv("LV_TEST_OTHER", "from the environment", 1);
  {
    lv::test::TempRoot root;
    lv::useSettingsFile(root.write("/Library/Preferences/com.lumivane.settings.plist", contents));
    EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "from the file");
    // LV_TEST_OTHER is set in the environment but absent from the file, and it still yields the
    // default.
    EXPECT_EQ(lv::setting("LV_TEST_OTHER", "shipped"), "shipped");  // the environment is not read
  }

  // A file anybody else could have written, or a link to one, is not read.
  struct Case {
    const char* name;
    // Damages the freshly written file or its folder before the file is used.
    std::function<void(const lv::test::TempRoot&, const fs::path&)> spoil;
  } cases[] = {
      {"owned by another user", [](const auto&, const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
      {"writable by others",
       [](const auto&, const fs::path& f) { fs::permissions(f, fs::perms::others_write, fs::perm_options::add); }},
      {"in a folder others can write",
       [](const auto&, const fs::path& f) {
         // The folder, not the file, becomes writable by others.
         fs::permissions(f.parent_path(), fs::perms::others_write, fs::perm_options::add);
       }},
      {"a link",
       [](const lv::test::TempRoot& root, const fs::path& f) {
         fs::rename(f, root / "/real.plist");
         // The settings path becomes a symlink to an otherwise sound file.
         fs::create_symlink(root / "/real.plist", f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lv::test::TempRoot root;
    const auto file = root.write("/Library/Preferences/com.lumivane.settings.plist", contents);
    c.spoil(root, file);
    lv::useSettingsFile(file);
    // A rejected file gives neither its value nor the environment's value; the default is
    // returned.
    EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "shipped");
  }
  // An empty path drops the file, so the environment is read again.
  lv::useSettingsFile({});
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "from the environment");
  ::unsetenv("LV_TEST_SETTING");
  ::unsetenv("LV_TEST_OTHER");
}
