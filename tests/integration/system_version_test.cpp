/*
 * Runs the installer script write-system-version.sh with sh on sample os-release files and checks
 * the SystemVersion.plist it writes under a temporary root. The cases cover double-quoted,
 * unquoted and single-quoted values, BUILD_ID used when VERSION_ID is absent, and characters that
 * are special in XML. They also cover the fallbacks "Linux" and "0" when neither NAME nor a
 * version is given.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace {

// The installer step that describes the operating system the way a Mac does.
TEST(SystemVersionFile, WrittenFromOsRelease) {
  struct Case {
    const char* osRelease;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Debian GNU/Linux", "12"},
      {"NAME=Arch\nBUILD_ID=rolling\n", "Arch", "rolling"},
      {"NAME='Tom & Jerry <OS>'\nVERSION_ID=1.2\n", "Tom & Jerry <OS>", "1.2"},
      {"ID=nothing\n", "Linux", "0"},
  };
  const std::string script = std::string(LV_SOURCE_DIR) + "/resources/install/write-system-version.sh";
  for (const auto& c : cases) {
    lv::test::TempRoot root;
    const auto release = root.write("/input/os-release", c.osRelease);
    // Each path is wrapped in single quotes so that spaces in the temporary root stay one
    // argument.
    const std::string command = "sh '" + script + "' '" + root.path().string() + "' '" + release.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.osRelease;
    // The plist is read from where the script writes it under the given root, not from the real
    // system.
    auto plist = lv::plist::readFile(root / "/System/Library/CoreServices/SystemVersion.plist");
    ASSERT_TRUE(plist) << c.osRelease;
    EXPECT_EQ((*plist)["ProductName"], c.name);
    EXPECT_EQ((*plist)["ProductVersion"], c.version);
  }
}

}  // namespace
