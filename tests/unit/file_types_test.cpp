// typeOfFile:conformsToType: the type the name gives, as the system reports it; the content
// only refuses a file that contradicts its name.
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

// The start of a file that ends in a UDIF trailer ("koly" 512 bytes before the end).
std::string udifImage() {
  std::string trailer = "koly";
  trailer.resize(512, '\0');
  return std::string(4096, 'd') + trailer;
}

TEST(FileTypes, FilesAreTypedByNameAndRefusedWhenTheirContentContradictsIt) {
  TempRoot root;
  struct Case {
    const char* path;
    std::string content;
    const char* conformsTo;
    bool expected;
  };
  const std::string epub = zipStartingWith("mimetype", "application/epub+zip");
  const Case cases[] = {
      {"/book.epub", epub, ft::kElectronicPublication, true},
      // An e-book whose first member is not "mimetype" is still the e-book its name says.
      {"/Book.EPUB", zipStartingWith("META-INF/container.xml", "<container/>"), ft::kElectronicPublication, true},
      {"/book.epub", epub, ft::kZipArchive, true},
      // Content never gives a type its name does not.
      {"/renamed.bin", epub, ft::kZipArchive, false},
      {"/renamed.bin", epub, "public.data", true},
      {"/doc.dat", "%PDF-1.7\n...", ft::kPdf, false},
      {"/flat.bin", "xar!\x00\x1c", ft::kInstallerPackage, false},
      {"/image.bin", zipStartingWith("LVImage.plist", "<plist/>"), ft::kDiskImage, false},
      {"/notes.pdf", "%PDF-1.4\n", ft::kPdf, true},
      {"/preamble.pdf", std::string(300, ' ') + "%PDF-1.4\n", ft::kPdf, true},
      {"/image.dmg", zipStartingWith("LVImage.plist", "<plist/>"), ft::kDiskImage, true},
      {"/udif.dmg", udifImage(), ft::kDiskImage, true},
      {"/package.pkg", zipStartingWith("PackageInfo", "<plist/>"), ft::kInstallerPackage, true},
      {"/flat.pkg", "xar!\x00\x1c", ft::kInstallerPackage, true},
      // A raw image has no signature; only another format's contradicts it.
      {"/raw.cdr", std::string(2048, '\0'), ft::kDiskImage, true},
      {"/Agreed.cdr", zipStartingWith("LVImage.plist", "<plist/>"), ft::kDiskImage, true},
      {"/archive.zip", zipStartingWith("readme.txt", "hi"), ft::kZipArchive, true},
      // Contradictions: the file is plain data, neither opened nor installed.
      {"/notes.pdf", "plain text, no signature", ft::kPdf, false},
      {"/notes.pdf", "plain text, no signature", "public.data", true},
      {"/pdf-named.dmg", "%PDF-1.4", ft::kDiskImage, false},
      {"/text.dmg", "not an image", ft::kDiskImage, false},
      {"/zip.pkg", zipStartingWith("readme.txt", "hi"), ft::kInstallerPackage, false},
      {"/image.pkg", zipStartingWith("LVImage.plist", "<plist/>"), ft::kInstallerPackage, false},
      {"/package.cdr", zipStartingWith("PackageInfo", "<plist/>"), ft::kDiskImage, false},
      {"/pdf.epub", "%PDF-1.4", ft::kElectronicPublication, false},
      {"/archive.zip", zipStartingWith("readme.txt", "hi"), ft::kInstallerPackage, false},
      {"/unknown.xyz", "something", ft::kDiskImage, false},
      {"/unknown.xyz", "something", "public.data", true},
      {"/no-extension", "xar!\x00\x1c", ft::kInstallerPackage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as " + c.conformsTo);
    const fs::path file = root.write(c.path, c.content);
    EXPECT_EQ(ft::typeOfFile(file, c.conformsTo), c.expected);
  }
}

TEST(FileTypes, ApplicationBundlesAreAppFoldersWithInfoPlist) {
  TempRoot root;
  const std::string declared =
      "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><string>APPL</string></dict></plist>";
  root.write("/Tool.app/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  root.write("/Upper.APP/Contents/Info.plist", declared);
  // A folder without the extension is a folder, whatever its Info.plist declares.
  root.write("/Declared/Contents/Info.plist", declared);
  root.write("/Plugin.bundle/Contents/Info.plist", declared);
  root.write("/Empty.app/readme", "");
  root.write("/NotAFile.app/Contents/Info.plist/inside", "");
  // A member of another type is no declaration, and no reason to fail.
  root.write("/Numbered/Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><integer>1</integer></dict></plist>");
  root.write("/Listed/Contents/Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundlePackageType</key><array><string>APPL</string></array></dict></plist>");
  root.write("/Listing/Contents/Info.plist", "<plist version=\"1.0\"><array><string>APPL</string></array></plist>");
  fs::create_symlink(root / "/Tool.app", root / "/Linked.app");

  EXPECT_TRUE(ft::typeOfFile(root / "/Tool.app", ft::kApplicationBundle));
  EXPECT_TRUE(ft::typeOfFile(root / "/Upper.APP", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/Declared", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/Plugin.bundle", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/Empty.app", ft::kApplicationBundle));
  EXPECT_FALSE(ft::typeOfFile(root / "/NotAFile.app", ft::kApplicationBundle));
  EXPECT_TRUE(ft::typeOfFile(root / "/Declared", "public.directory"));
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
