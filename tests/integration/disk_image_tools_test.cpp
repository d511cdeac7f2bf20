// The hdiutil, pkgbuild and installer stand-ins as their callers use them: real images and
// packages made and read back under a temporary root.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

lv::ProcessResult tool(const TempRoot& root, const std::string& name, const std::vector<std::string>& args) {
  lv::PosixProcessRunner runner;
  lv::ProcessOptions options;
  options.captureStderr = true;
  options.extraEnvironment = {{"LUMIVANE_ROOT", root.path().string()}};
  return runner.run(lv::test::builtProgram("tools/standins/" + name).string(), args, options);
}

// A volume folder with one application bundle holding a link.
fs::path makeVolume(const TempRoot& root, const std::string& app) {
  // Paths given to root.write start with "/" and are taken inside the temporary root; the same
  // /src folder is reused on every call, so files written there beforehand end up in the same
  // volume.
  const std::string base = "/src/" + app + ".app/Contents/";
  root.write(base + "Info.plist",
             *lv::plist::toXml({{"CFBundleIdentifier", "com.example." + app}, {"CFBundleExecutable", app}}));
  root.write(base + "MacOS/" + app, "#!/bin/sh\nexit 0\n");
  // The link target is relative and written as given; CreateAttachDetachRoundTrip reads it back
  // unchanged, so the image has to keep the link itself rather than the file it points to.
  fs::create_symlink("../MacOS/" + app, root / (base + "Resources-link"));
  return root / "/src";
}

// Parses the property list that "attach -plist" prints and returns the mount-point of the last
// system-entities entry whose volume-kind is "apfs"; a parse failure is recorded as a test failure
// and yields an empty path, so later checks fail on that path instead of crashing.
std::string mountPointOf(const std::string& plistOutput) {
  auto parsed = lv::plist::parse(plistOutput);
  EXPECT_TRUE(parsed.has_value()) << plistOutput;
  if (!parsed) return {};
  std::string point;
  for (const auto& entity : (*parsed)["system-entities"])
    if (entity.value("volume-kind", "") == "apfs") point = entity.value("mount-point", "");
  return point;
}

// A created image attaches with its file and link intact, a clashing volume name gets a numbered
// mount point, and detach removes only mounts that attach made.
TEST(DiskImageTools, CreateAttachDetachRoundTrip) {
  TempRoot root;
  const fs::path image = root / "/Tool.dmg";
  ASSERT_EQ(tool(root, "hdiutil", {"create", "-srcfolder", makeVolume(root, "Tool").string(), "-volname", "Tool",
                                   image.string()}).exitStatus, 0);

  // -plist makes attach print the property list that mountPointOf reads; the mount point is named
  // from -volname, under the root's /Volumes.
  auto first = tool(root, "hdiutil", {"attach", image.string(), "-plist", "-nobrowse"});
  ASSERT_EQ(first.exitStatus, 0) << first.errorOutput;
  const fs::path mount = mountPointOf(first.output);
  EXPECT_EQ(mount, root / "/Volumes/Tool");
  EXPECT_TRUE(fs::is_regular_file(mount / "Tool.app/Contents/MacOS/Tool"));
  EXPECT_TRUE(fs::is_symlink(mount / "Tool.app/Contents/Resources-link"));
  EXPECT_EQ(fs::read_symlink(mount / "Tool.app/Contents/Resources-link"), "../MacOS/Tool");

  // A second attach of the same volume name takes the next free name.
  auto second = tool(root, "hdiutil", {"attach", image.string(), "-plist", "-nobrowse"});
  ASSERT_EQ(second.exitStatus, 0);
  EXPECT_EQ(fs::path(mountPointOf(second.output)), root / "/Volumes/Tool 1");

  // Only the first mount is detached here; "Tool 1" stays attached for the rest of the test.
  EXPECT_EQ(tool(root, "hdiutil", {"detach", mount.string()}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(mount));
  // Only what attach mounted can be detached.
  fs::create_directories(root / "/Volumes/Other");
  // /Volumes/Other was made by hand, not by attach, so detach exits 1 and the folder is left in
  // place.
  EXPECT_EQ(tool(root, "hdiutil", {"detach", (root / "/Volumes/Other").string()}).exitStatus, 1);
  EXPECT_TRUE(fs::exists(root / "/Volumes/Other"));
}

TEST(DiskImageTools, LicensedImageAttachesOnlyAfterConversion) {
  TempRoot root;
  const fs::path license = root.write("/license.txt", "You agree to everything.\n");
  const fs::path image = root / "/Licensed.dmg";
  ASSERT_EQ(tool(root, "hdiutil", {"create", "-srcfolder", makeVolume(root, "Licensed").string(), "-license",
                                   license.string(), image.string()}).exitStatus, 0);

  // An image made with -license refuses to attach, exits 1 and prints the license text on standard
  // output.
  auto refused = tool(root, "hdiutil", {"attach", image.string(), "-plist", "-nobrowse"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.output, "You agree to everything.\n");
  EXPECT_FALSE(fs::exists(root / "/Volumes/src"));

  // The -o name has no extension, yet the attach below opens Licensed.cdr, so converting to UDTO
  // appends ".cdr"; -quiet keeps standard output empty.
  auto converted = tool(root, "hdiutil", {"convert", "-quiet", image.string(), "-format", "UDTO", "-o",
                                          (root / "/Licensed").string()});
  ASSERT_EQ(converted.exitStatus, 0) << converted.errorOutput;
  EXPECT_EQ(converted.output, "");
  auto attached = tool(root, "hdiutil", {"attach", (root / "/Licensed.cdr").string(), "-plist", "-nobrowse"});
  ASSERT_EQ(attached.exitStatus, 0);
  EXPECT_TRUE(fs::is_directory(fs::path(mountPointOf(attached.output)) / "Licensed.app"));
}

// A compressed image keeps data that does not shrink as it is, and both kinds attach intact.
TEST(DiskImageTools, CompressedImagesStoreWhatDoesNotShrink) {
  TempRoot root;
  // 300 KiB from a generator with fixed seed 7: the same bytes on every run, and random enough
  // that deflating them gains nothing.
  std::string noise(300 * 1024, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < noise.size()) text += "The quick brown fox jumps over the lazy dog.\n";
  // These go into /src/Mixed.app before makeVolume adds the bundle's Info.plist and executable to
  // the same folder.
  root.write("/src/Mixed.app/Contents/Resources/noise.bin", noise);
  root.write("/src/Mixed.app/Contents/Resources/text.txt", text);
  const fs::path image = root / "/Mixed.dmg";
  ASSERT_EQ(tool(root, "hdiutil", {"create", "-srcfolder", makeVolume(root, "Mixed").string(), image.string()})
                .exitStatus, 0);

  lv::PosixProcessRunner runner;
  // The image is read as a zip archive; "unzip -v" lists each member with its length first and its
  // method second.
  const std::string listing = runner.run("unzip", {"-v", image.string()}).output;
  // Finds the start of the listing line that holds the member's name and reads the first two
  // fields; for a line such as "307200  Stored  ...  noise.bin" it returns "Stored".
  auto methodOf = [&listing](const std::string& member) {
    const auto line = listing.rfind('\n', listing.find(member));
    std::istringstream fields(listing.substr(line + 1));
    std::string length, method;
    fields >> length >> method;
    return method;
  };
  EXPECT_EQ(methodOf("noise.bin"), "Stored") << listing;
  // rfind with position 0 is a prefix test, so any "Defl" method variant passes.
  EXPECT_EQ(methodOf("text.txt").rfind("Defl", 0), 0u) << listing;
  // A large stored member starts on a page of the image, so attaching copies it in the kernel
  // page by page; the padding keeps the archive readable by any zip tool.
  const std::string bytes = root.read("/Mixed.dmg");
  // The first 64 bytes of the noise locate its stored data in the image file; the offset must be a
  // multiple of 4096.
  const auto noiseAt = bytes.find(noise.substr(0, 64));
  ASSERT_NE(noiseAt, std::string::npos);
  EXPECT_EQ(noiseAt % 4096, 0u) << noiseAt;
  EXPECT_EQ(runner.run("unzip", {"-tq", image.string()}).exitStatus, 0);

  auto attached = tool(root, "hdiutil", {"attach", image.string(), "-plist", "-nobrowse"});
  ASSERT_EQ(attached.exitStatus, 0) << attached.errorOutput;
  // root.read takes "/"-rooted paths inside the root, so the mount point is made relative to the
  // root and given a leading "/".
  const std::string resources = "/" + fs::path(mountPointOf(attached.output)).lexically_relative(root.path()).string() +
                                "/Mixed.app/Contents/Resources/";
  EXPECT_EQ(root.read(resources + "noise.bin"), noise);
  EXPECT_EQ(root.read(resources + "text.txt"), text);
}

TEST(DiskImageTools, DamagedImagesMountNothing) {
  TempRoot root;
  const fs::path image = root / "/Good.dmg";
  // A member larger than one copying chunk, its last bytes marked: damage past the first
  // chunk is found as surely as damage in it.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // A deterministic pattern that changes from byte to byte; the multiplication is done in
  // std::size_t before shifting.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The marker sits in the member's last 8 bytes, past the first copying chunk, and is what the
  // "flipped in the last chunk" case damages.
  large.replace(large.size() - 8, 8, "LASTPART");
  root.write("/src/Good.app/Contents/Resources/large.bin", large);
  ASSERT_EQ(tool(root, "hdiutil", {"create", "-srcfolder", makeVolume(root, "Good").string(), "-format", "UDRO",
                                   image.string()}).exitStatus, 0);
  // The undamaged image attaches and reads back byte for byte, so each failure below comes from
  // the damage alone.
  auto attached = tool(root, "hdiutil", {"attach", image.string(), "-plist", "-nobrowse"});
  ASSERT_EQ(attached.exitStatus, 0) << attached.errorOutput;
  const fs::path mount = mountPointOf(attached.output);
  EXPECT_EQ(root.read("/" + mount.lexically_relative(root.path()).string() + "/Good.app/Contents/Resources/large.bin"),
            large);
  // Detached so that /Volumes holds no mounted folder when the damaged cases check it.
  ASSERT_EQ(tool(root, "hdiutil", {"detach", mount.string()}).exitStatus, 0);

  // A compressed image whose last member is deflated text: the bytes just before the
  // archive's directory are that member's data, and damage there ends its stream early.
  std::string text;
  while (text.size() < 200 * 1024) text += "All work and no play makes Jack a dull boy. " + std::to_string(text.size()) + "\n";
  root.write("/zsrc/notes.txt", text);
  ASSERT_EQ(tool(root, "hdiutil", {"create", "-srcfolder", (root / "/zsrc").string(), (root / "/Z.dmg").string()})
                .exitStatus, 0);
  std::string deflatedDamage = root.read("/Z.dmg");
  // "PK\x01\x02" is the zip central directory header signature; 40 bytes before its first
  // occurrence lie inside notes.txt's deflated data.
  const auto directory = deflatedDamage.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  deflatedDamage[directory - 40] ^= 0x5a;

  std::string bytes = root.read("/Good.dmg");
  struct Case {
    const char* name;
    std::string content;
  };
  std::string flipped = bytes;
  // "exit 0" first occurs in the executable script that makeVolume writes.
  const auto data = bytes.find("exit 0");  // a stored member's data: its CRC no longer matches
  ASSERT_NE(data, std::string::npos);
  flipped[data] ^= 0x5a;
  std::string flippedLate = bytes;
  const auto last = bytes.find("LASTPART");
  ASSERT_NE(last, std::string::npos);
  flippedLate[last] ^= 0x5a;
  // Half the image's bytes; a copy with one byte flipped early; one flipped in the last chunk; the
  // damaged compressed image; and plain text.
  const Case cases[] = {{"truncated", bytes.substr(0, bytes.size() / 2)},
                        {"flipped", flipped},
                        {"flipped in the last chunk", flippedLate},
                        {"flipped in a deflated member", deflatedDamage},
                        {"not an image", "just some text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is written as "/<name>.dmg" under the root, so every attach opens its own file.
    const fs::path damaged = root.write(std::string("/") + c.name + ".dmg", c.content);
    auto result = tool(root, "hdiutil", {"attach", damaged.string(), "-plist", "-nobrowse"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.errorOutput.find("hdiutil: attach failed"), std::string::npos);
    // With an error_code, a missing /Volumes ends the loop without throwing; any entry present
    // must start with ".", so no volume folder is left behind.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "/Volumes", ec))
      EXPECT_EQ(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// pkgbuild packs the payload with its link, and installer puts it under the install location
// inside the root and writes a receipt.
TEST(DiskImageTools, PackageInstallsItsPayloadUnderTheRoot) {
  TempRoot root;
  root.write("/payload/Client.app/Contents/Info.plist", "<plist/>");
  fs::create_symlink("Info.plist", root / "/payload/Client.app/Contents/link");
  const fs::path package = root / "/Client.pkg";
  auto built = tool(root, "pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/Applications",
                                       "--identifier", "com.example.client", "--version", "2.1", package.string()});
  ASSERT_EQ(built.exitStatus, 0) << built.errorOutput;

  // "-target /" still resolves inside the temporary root, where /Applications is checked below.
  auto installed = tool(root, "installer", {"-pkg", package.string(), "-allowUntrusted", "-target", "/"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.output << installed.errorOutput;
  EXPECT_NE(installed.output.find("installer: The install was successful."), std::string::npos);
  EXPECT_EQ(root.read("/Applications/Client.app/Contents/Info.plist"), "<plist/>");
  EXPECT_TRUE(fs::is_symlink(root / "/Applications/Client.app/Contents/link"));
  // The receipt is named after --identifier, and its PackageVersion is the --version given to
  // pkgbuild.
  auto receipt = lv::plist::readFile(root / "/var/db/receipts/com.example.client.plist");
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ((*receipt)["PackageVersion"], "2.1");
}

TEST(DiskImageTools, InstallerFailsOnDamageAndFailingScripts) {
  TempRoot root;
  root.write("/payload/file.txt", "x");
  // A postinstall script that exits with status 3; owner_all makes it executable.
  root.write("/scripts/postinstall", "#!/bin/sh\nexit 3\n");
  fs::permissions(root / "/scripts/postinstall", fs::perms::owner_all);
  const fs::path failing = root / "/Failing.pkg";
  ASSERT_EQ(tool(root, "pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt/x",
                                    "--identifier", "com.example.failing", "--version", "1", "--scripts",
                                    (root / "/scripts").string(), failing.string()}).exitStatus, 0);
  const fs::path good = root / "/Good.pkg";
  ASSERT_EQ(tool(root, "pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt/y",
                                    "--identifier", "com.example.good", "--version", "1", good.string()}).exitStatus, 0);
  const std::string bytes = root.read("/Good.pkg");
  // The good package with its last 30 bytes cut off.
  const fs::path truncated = root.write("/Truncated.pkg", bytes.substr(0, bytes.size() - 30));

  // A package whose script fails, a truncated one, and a path that was never written; each must
  // exit 1 with a message starting "installer: " on either stream.
  for (const fs::path& package : {failing, truncated, root / "/missing.pkg"}) {
    SCOPED_TRACE(package.filename().string());
    auto result = tool(root, "installer", {"-pkg", package.string(), "-allowUntrusted", "-target", "/"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE((result.output + result.errorOutput).find("installer: "), std::string::npos);
  }
  // Good.pkg is never installed itself, so nothing at /opt/y shows that the truncated copy
  // installed no part of its payload.
  EXPECT_FALSE(fs::exists(root / "/opt/y"));
}

// "--help" exits 0 and prints text containing "Usage" on standard output for all three tools.
TEST(DiskImageTools, EveryToolExplainsItself) {
  TempRoot root;
  for (const char* name : {"hdiutil", "installer", "pkgbuild"}) {
    SCOPED_TRACE(name);
    auto result = tool(root, name, {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("Usage"), std::string::npos);
  }
}

}  // namespace
