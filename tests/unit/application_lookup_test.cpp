// Finding an installed application by its bundle identifier, whatever the other bundles'
// Info.plist files hold.
#include <memory>

#include <gtest/gtest.h>

#include "core/install/ComServiceInstaller.h"
#include "platform/ConsoleUser.h"
#include "support/TempRoot.h"

namespace {

using lv::test::TempRoot;

std::string info(const std::string& identifierValue) {
  return "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>" + identifierValue + "</dict></plist>";
}

TEST(ApplicationLookup, BundlesWhoseIdentifierIsNotTextAreSkipped) {
  TempRoot root;
  // The walk meets these in any order; none of them may end the search.
  root.write("/Applications/Client.app/Contents/Info.plist", info("<string>com.example.client</string>"));
  root.write("/Applications/A.app/Contents/Info.plist", info("<integer>7</integer>"));
  root.write("/Applications/B.app/Contents/Info.plist", info("<array><string>com.example.client</string></array>"));
  root.write("/Applications/C.app/Contents/Info.plist", "<plist version=\"1.0\"><string>x</string></plist>");
  root.write("/Applications/D.app/Contents/Info.plist", "not a property list");
  root.write("/Applications/E.app/Contents/Info.plist", info("<true/>"));
  root.write("/Applications/F.app/Contents/Info.plist", info("<dict/>"));
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>(std::nullopt));
  lv::ComServiceInstaller installer(nullptr, 0, {paths});

  EXPECT_EQ(installer.getApplicationBundlePath("com.example.client"), root / "/Applications/Client.app");
  EXPECT_EQ(installer.getApplicationBundlePath("com.example.other"), std::nullopt);
}

}  // namespace
