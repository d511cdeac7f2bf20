// typeOfFile:conformsToType: decided by content where the format has a signature, by
// extension otherwise.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileTypes.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
namespace ft = lv::filetypes;
using lv::test::TempRoot;

namespace {

// The start of a zip whose first member is `name` holding `content` (stored).
std::string zipStartingWith(const std::string& name, const std::string& content) {
  std::string header = "PK\x03\x04";
  header += std::string("\x0a\x00\x00\x00\x00\x00", 6);  // version, flags, method "stored"
  header += std::string(12, '\0');                         // time, date, CRC, sizes
  header += std::string(4, '\0');
  header += static_cast<char>(name.size());
  header += '\0';
  header += std::string(2, '\0');  // no extra field
  return header + name + content + std::string(64, '\0');
}

TEST(FileTypes, FilesAreTypedByContentThenByExtension) {
  TempRoot root;
  struct Case {
    const char* path;
    std::string content;
    const char* conformsTo;
    bool expected;
  };
  const Case cases[] = {
      {"/book.epub", zipStartingWith("mimetype", "application/epub+zip"), ft::kElectronicPublication, true},
      // An EPUB is a zip archive too.
      {"/renamed.bin", zipStartingWith("mimetype", "application/epub+zip"), ft::kZipArchive, true},
      {"/fake.epub", zipStartingWith("mimetype", "text/plain"), ft::kElectronicPublication, false},
      {"/doc.dat", "%PDF-1.7\n...", ft::kPdf, true},
      {"/notes.pdf", "plain text, no signature", ft::kPdf, true},
      {"/pdf-named.dmg", "%PDF-1.4", ft::kDiskImage, false},
      {"/image.bin", zipStartingWith("LVImage.plist", "<plist/>"), ft::kDiskImage, true},
      {"/package.bin", zipStartingWith("PackageInfo", "<plist/>"), ft::kInstallerPackage, true},
      {"/flat.bin", "xar!\x00\x1c", ft::kInstallerPackage, true},
      {"/raw.cdr", std::string(2048, '\0'), ft::kDiskImage, true},
      {"/archive.zip", zipStartingWith("readme.txt", "hi"), ft::kInstallerPackage, false},
      {"/unknown.xyz", "something", ft::kDiskImage, false},
      {"/unknown.xyz", "something", "public.data", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path file = root.write(c.path, c.content);
    EXPECT_EQ(ft::typeOfFile(file, c.conformsTo), c.expected);
  }
}

TEST(FileTypes, ApplicationBundlesAreFoldersWithInfoPlist) {
  TempRoot root;
  root.write("/Tool.app/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  root.write("/Declared/Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><string>APPL</string></dict></plist>");
  root.write("/Plugin.bundle/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  root.write("/Empty.app/readme", "");
  // A member of another type is no declaration, and no reason to fail.
  root.write("/Numbered/Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><integer>1</integer></dict></plist>");
  root.write("/Listed/Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><array><string>APPL</string></array></dict></plist>");
  root.write("/Listing/Contents/Info.plist", "<plist version=\"1.0\"><array><string>APPL</string></array></plist>");
  fs::create_symlink(root / "/Tool.app", root / "/Linked.app");

  EXPECT_TRUE(ft::typeOfFile(root / "/Tool.app", ft::kApplicationBundle));
  EXPECT_TRUE(ft::typeOfFile(root / "/Declared", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/Plugin.bundle", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/Empty.app", ft::kApplicationBundle));
  for (const char* folder : {"/Numbered", "/Listed", "/Listing"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ft::typeOfFile(root / folder), std::optional<std::string>("public.folder"));
  }
  // A link is never taken for what it points to.
  EXPECT_FALSE(ft::typeOfFile(root / "/Linked.app", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/missing", "public.item"));
}

TEST(FileTypes, ConformanceFollowsTheTypeTree) {
  EXPECT_TRUE(ft::conformsTo("com.apple.disk-image-udif", ft::kDiskImage));
  EXPECT_TRUE(ft::conformsTo(ft::kPdf, "public.data"));
  EXPECT_TRUE(ft::conformsTo(ft::kElectronicPublication, "public.content"));
  EXPECT_FALSE(ft::conformsTo(ft::kPdf, ft::kElectronicPublication));
  EXPECT_FALSE(ft::conformsTo(ft::kDiskImage, "com.apple.disk-image-udif"));
  EXPECT_FALSE(ft::conformsTo("made.up", "public.data"));
}

}  // namespace
