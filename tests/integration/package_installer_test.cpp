// The installation half of ComService in one process, with the hdiutil and installer
// stand-ins and real images and packages under a temporary root.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/ComServiceInstaller.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

// Workspace that records each file it is asked to open and reports success. It refuses application
// launches and URLs, so a test sees exactly what was handed over for opening.
struct OpenedFiles : lv::Workspace {
  std::vector<fs::path> opened;
  bool launchApplication(const std::string&) override { return false; }
  bool openFile(const fs::path& file) override {
    opened.push_back(file);
    return true;
  }
  bool openURL(const std::string&) override { return false; }
};

// Keeps delegate calls in order: "success" for a success, and the message text for each error.
struct RecordingDelegate : lv::ComServiceDeployDelegate {
  std::vector<std::string> events;
  void onDeploySuccess() override { events.push_back("success"); }
  void onDeployError(const std::string& message) override { events.push_back(message); }
};

class PackageInstaller : public ::testing::Test {
 protected:
  // Points the root and the hdiutil and installer tools at the temporary root and built programs
  // before any installer is made. TearDown removes them so they don't reach other tests in this
  // process.
  void SetUp() override {
    ::setenv("LUMIVANE_ROOT", root.path().c_str(), 1);
    ::setenv("LUMIVANE_HDIUTIL_TOOL", lv::test::builtProgram("tools/standins/hdiutil").c_str(), 1);
    ::setenv("LUMIVANE_INSTALLER_TOOL", lv::test::builtProgram("tools/standins/installer").c_str(), 1);
    fs::create_directories(root / "/Applications");
  }
  void TearDown() override {
    for (const char* name : {"LUMIVANE_ROOT", "LUMIVANE_HDIUTIL_TOOL", "LUMIVANE_INSTALLER_TOOL"}) ::unsetenv(name);
  }

  // Each call makes a new installer that shares the one delegate and manual clock, so events and
  // clock time add up across calls within a test.
  lv::ComServiceInstaller installer() {
    auto paths = std::make_shared<lv::Paths>(root.path(), nullptr);
    return lv::ComServiceInstaller(&delegate, 5, {paths, nullptr, std::make_shared<lv::LinuxWorkspace>(paths), clock});
  }

  // Minimal bundle: an Info.plist with identifier com.example.app, a "run" script, and a relative
  // symlink "link" to it. Every bundle made here shares that identifier, and the link shows
  // whether a copy keeps symlinks as links.
  void makeBundle(const std::string& folder, const std::string& name) {
    const std::string base = folder + "/" + name + ".app/Contents/";
    root.write(base + "Info.plist", *lv::plist::toXml({{"CFBundleIdentifier", "com.example.app"},
                                                       {"CFBundleExecutable", "run"}}));
    root.write(base + "MacOS/run", "#!/bin/sh\n");
    fs::create_symlink("MacOS/run", root / (base + "link"));
  }

  // Returns the last argument, which every caller makes the output file's path.
  fs::path run(const std::string& tool, const std::vector<std::string>& args) {
    lv::PosixProcessRunner runner;
    auto result = runner.run(lv::test::builtProgram("tools/standins/" + tool).string(), args);
    EXPECT_EQ(result.exitStatus, 0) << tool << " " << result.output;
    return args.back();
  }

  // Builds an image of `folder` into /downloads/<name>. A non-empty `license` is written to
  // /license.txt and passed with "-license", which makes a licensed image.
  fs::path image(const std::string& folder, const std::string& name, const std::string& license = "") {
    std::vector<std::string> args = {"create", "-srcfolder", (root / folder).string()};
    if (!license.empty()) {
      args.push_back("-license");
      args.push_back(root.write("/license.txt", license).string());
    }
    args.push_back((root / ("/downloads/" + name)).string());
    fs::create_directories(root / "/downloads");
    return run("hdiutil", args);
  }

  TempRoot root;
  RecordingDelegate delegate;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
};

TEST_F(PackageInstaller, ImageWithTwoBundlesInstallsBothUnderTheirOwnNames) {
  makeBundle("/volume", "Plain");
  // Quotes, blanks and a nested folder, plus a leading dash below, check that names reach the
  // tools as single arguments and never as options.
  makeBundle("/volume/nested", "With 'quotes' and \"blanks\"");
  makeBundle("/volume", "-dash");
  // Only the old install has this file. It must be gone afterwards, so an install replaces the
  // bundle rather than merging into it.
  root.write("/Applications/Plain.app/Contents/old-file", "from the earlier version");
  const fs::path dmg = image("/volume", "Two.dmg");

  installer().executeDeployRequestForApp(dmg, "Plain", std::nullopt);

  EXPECT_EQ(delegate.events, std::vector<std::string>{"success"});
  for (const char* name : {"Plain.app", "With 'quotes' and \"blanks\".app", "-dash.app"}) {
    SCOPED_TRACE(name);
    const fs::path app = root / "/Applications" / name;
    EXPECT_TRUE(fs::is_regular_file(app / "Contents/MacOS/run"));
    EXPECT_TRUE(fs::is_symlink(app / "Contents/link"));
    struct stat st{};
    ASSERT_EQ(::stat((app / "Contents/MacOS/run").c_str(), &st), 0);
    // The installed script must end up with mode 0775.
    EXPECT_EQ(st.st_mode & 0777, 0775u);
  }
  EXPECT_FALSE(fs::exists(root / "/Applications/Plain.app/Contents/old-file"));
  // A successful deploy deletes the downloaded image and detaches the volume.
  EXPECT_FALSE(fs::exists(dmg));
  EXPECT_FALSE(fs::exists(root / "/Volumes/volume"));  // detached again
}

// Sorted, so comparisons don't depend on directory order.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A bundle goes into place whole or not at all: a copy that fails (a full disk) keeps the
// installed bundle as it was and leaves no temporary behind; a link standing for
// "/Applications" is refused rather than written through.
TEST_F(PackageInstaller, BundlesGoIntoPlaceWholeOrNotAtAll) {
  makeBundle("/Applications", "Plain");
  root.write("/Applications/Plain.app/Contents/old-file", "old");
  makeBundle("/volume", "Plain");
  EXPECT_TRUE(installer().installAppFile(root / "/volume/Plain.app"));
  EXPECT_FALSE(fs::exists(root / "/Applications/Plain.app/Contents/old-file"));
  // Only Plain.app remains, so the install left no working folder beside it.
  EXPECT_EQ(namesIn(root / "/Applications"), std::vector<std::string>{"Plain.app"});
  struct stat st{};
  ASSERT_EQ(::stat((root / "/Applications/Plain.app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);

  // Applications becomes a symlink to another folder. The install must fail and write nothing
  // through it.
  fs::rename(root / "/Applications", root / "/Elsewhere");
  fs::create_directory_symlink(root / "/Elsewhere", root / "/Applications");
  makeBundle("/volume", "Other");
  EXPECT_FALSE(installer().installAppFile(root / "/volume/Other.app"));
  EXPECT_FALSE(fs::exists(root / "/Elsewhere/Other.app"));
}

TEST_F(PackageInstaller, AFullDiskKeepsTheInstalledBundleAndLeavesNothing) {
  const fs::path applications = root / "/Applications";
  // Mounting needs root. The 1 MiB tmpfs over Applications lets the copy run out of space; without
  // it the test is skipped.
  if (::geteuid() != 0 || ::mount("tmpfs", applications.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "needs a small file system (a tmpfs mount as root)";
  // Unmounts on every exit from the test, including early ones. MNT_DETACH detaches even while the
  // mount is busy.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{applications};
  makeBundle("/Applications", "Plain");
  root.write("/Applications/Plain.app/Contents/old-file", "old");
  makeBundle("/volume", "Plain");
  // 2 << 20 is 2 MiB, twice the size of the mount, so the new bundle cannot fit.
  root.write("/volume/Plain.app/Contents/Resources/big", std::string(2 << 20, 'x'));

  EXPECT_FALSE(installer().installAppFile(root / "/volume/Plain.app"));
  EXPECT_EQ(root.read("/Applications/Plain.app/Contents/old-file"), "old");
  EXPECT_EQ(namesIn(applications), std::vector<std::string>{"Plain.app"});
}

// An installation under way is never taken for an installed application.
TEST_F(PackageInstaller, AnInstallationUnderWayIsNotInstalled) {
  // A ".lv-installing-" folder carries the same identifier that makeBundle uses, and it holds a
  // nested bundle as well. Neither may count as installed.
  root.write("/Applications/.lv-installing-0123abcd/Contents/Info.plist",
             *lv::plist::toXml({{"CFBundleIdentifier", "com.example.app"}}));
  makeBundle("/Applications/.lv-installing-0123abcd/Contents/Helpers", "Nested");
  EXPECT_FALSE(installer().isApplicationInstalled("com.example.app"));
}

TEST_F(PackageInstaller, FailuresReportTheirTextsAndKeepOrDeleteTheDownload) {
  root.write("/payload/x", "x");
  root.write("/scripts/postinstall", "#!/bin/sh\nexit 1\n");
  // The script must be executable to run. Its exit 1 makes the package's installation fail.
  fs::permissions(root / "/scripts/postinstall", fs::perms::owner_all);
  fs::create_directories(root / "/downloads");
  const fs::path rejected = run("pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt",
                                             "--identifier", "com.example.rejected", "--scripts",
                                             (root / "/scripts").string(), (root / "/downloads/Rejected.pkg").string()});
  const fs::path unknown = root.write("/downloads/notes.txt", "hello");
  makeBundle("/volume", "Licensed");
  const fs::path licensed = image("/volume", "Licensed.dmg", "Terms.\n");

  struct Case {
    fs::path file;
    std::vector<std::string> events;
    bool kept;
  };
  // Each case is a file, the messages it must raise in order, and whether it survives. The
  // licensed image is the only one kept, and it raises two messages.
  const Case cases[] = {
      {rejected, {"Failed to install pkg file."}, false},
      {unknown, {"Unknown file type encountered."}, false},
      {licensed, {"Failed to attach image.", "Failed to install application from disk image."}, true},
      {root / "/downloads/missing.dmg", {"Application's installation can't be found."}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // The delegate is shared by every installer, so its events are cleared for each case.
    delegate.events.clear();
    installer().executeDeployRequestForApp(c.file, "App", std::nullopt);
    EXPECT_EQ(delegate.events, c.events);
    EXPECT_EQ(fs::exists(c.file), c.kept);
  }
  // In the agent no status file is set, so the agreement is recorded nowhere.
  EXPECT_FALSE(fs::exists(root / "/tmp"));
}

// The name decides what a download is; its content can only refuse that.
TEST_F(PackageInstaller, DeployRequestsGoByTheFileName) {
  fs::create_directories(root / "/downloads");
  // An e-book whose first member is not "mimetype" is opened as the e-book it is named.
  std::string epub = "PK\x03\x04";
  epub += std::string(22, '\0') + std::string("\x16\0\0\0", 4) + "META-INF/container.xml" + "<container/>";
  const fs::path book = root.write("/downloads/Handbook.epub", epub);
  // The same bytes under a ".pdf" name are refused, and so are package bytes with no extension:
  // the content can't choose the type.
  const fs::path pdfNamedZip = root.write("/downloads/report.pdf", epub);
  const fs::path unnamedPackage = root.write("/downloads/setup", "xar!\x00\x1c flat package");
  auto workspace = std::make_shared<OpenedFiles>();
  auto paths = std::make_shared<lv::Paths>(root.path(), nullptr);
  // Built directly rather than through installer(), so the recording workspace receives the open
  // request.
  lv::ComServiceInstaller service(&delegate, 5, {paths, nullptr, workspace, clock});

  service.executeDeployRequestForApp(book, "Handbook", std::nullopt);
  EXPECT_EQ(workspace->opened, std::vector<fs::path>{book});
  EXPECT_TRUE(delegate.events.empty());
  // An opened e-book raises no delegate event and keeps its file.
  EXPECT_TRUE(fs::exists(book));

  for (const auto& refused : {pdfNamedZip, unnamedPackage}) {
    SCOPED_TRACE(refused.filename().string());
    delegate.events.clear();
    service.executeDeployRequestForApp(refused, "App", std::nullopt);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"Unknown file type encountered."});
    EXPECT_FALSE(fs::exists(refused));
  }
  // Refused files never reach the workspace.
  EXPECT_EQ(workspace->opened.size(), 1u);
}

// On an image only a folder named ".app" is an application and only a ".pkg" a package:
// a flat package's bytes under another name are never run through the installer, and an
// application Info.plist in a plain folder does not make it an application.
TEST_F(PackageInstaller, ImagesInstallOnlyWhatTheirNamesSay) {
  makeBundle("/volume", "Real");
  // A plain folder with an APPL Info.plist, which must not be installed.
  root.write("/volume/Disguised/Contents/Info.plist",
             *lv::plist::toXml({{"CFBundlePackageType", "APPL"}, {"CFBundleExecutable", "run"}}));
  root.write("/volume/Disguised/Contents/MacOS/run", "#!/bin/sh\n");
  root.write("/payload/marker", "installed");
  fs::create_directories(root / "/volume/Extras");
  // A real flat package saved as readme.txt. Its payload must never land under /opt/hidden.
  run("pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt/hidden", "--identifier",
                   "com.example.hidden", (root / "/volume/Extras/readme.txt").string()});
  const fs::path dmg = image("/volume", "Mixed.dmg");

  installer().executeDeployRequestForApp(dmg, "Real", std::nullopt);

  EXPECT_EQ(delegate.events, std::vector<std::string>{"success"});
  EXPECT_TRUE(fs::is_directory(root / "/Applications/Real.app"));
  EXPECT_FALSE(fs::exists(root / "/Applications/Disguised"));
  EXPECT_FALSE(fs::exists(root / "/opt/hidden/marker"));
}

TEST_F(PackageInstaller, ClientTriggersNameTheirClients) {
  fs::create_directories(root / "/downloads");
  // Neither file is a valid image or package.
  const fs::path dmg = root.write("/downloads/client.dmg", "not an image");
  const fs::path pkg = root.write("/downloads/client.pkg", "not a package");
  EXPECT_FALSE(installer().triggerDmgInstallation(dmg));
  EXPECT_FALSE(installer().triggerPkgInstallation(pkg));
  // The image raises the attach failure and then the Horizon failure; the package raises the
  // Parallels failure. The image is kept and the package deleted.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"Failed to attach image.", "Failed to execute Horizon installation.",
                                                       "Failed to execute Parallels installation."}));
  EXPECT_TRUE(fs::exists(dmg));
  EXPECT_FALSE(fs::exists(pkg));
}

TEST_F(PackageInstaller, ConvertedLicensedImageInstallsAndKeepsTheOriginal) {
  makeBundle("/volume", "Agreed");
  const fs::path licensed = image("/volume", "Agreed.dmg", "Terms.\n");
  // The conversion's Agreed.cdr must be removed afterwards, while the licensed original stays.
  EXPECT_TRUE(installer().convertImageAndInstallApp(licensed));
  EXPECT_TRUE(fs::is_directory(root / "/Applications/Agreed.app"));
  EXPECT_TRUE(fs::exists(licensed));
  EXPECT_FALSE(fs::exists(root / "/downloads/Agreed.cdr"));
}

// The listing is recursive: a bundle inside another bundle is installed on its own too.
TEST_F(PackageInstaller, ANestedBundleIsInstalledOnItsOwnToo) {
  makeBundle("/volume", "Outer");
  // Inner sits in Outer's Contents/Library. It must appear both inside Outer and at the top level.
  makeBundle("/volume/Outer.app/Contents/Library", "Inner");
  installer().executeDeployRequestForApp(image("/volume", "Nested.dmg"), "Outer", std::nullopt);
  EXPECT_EQ(delegate.events, std::vector<std::string>{"success"});
  EXPECT_TRUE(fs::is_regular_file(root / "/Applications/Outer.app/Contents/Library/Inner.app/Contents/MacOS/run"));
  EXPECT_TRUE(fs::is_regular_file(root / "/Applications/Inner.app/Contents/MacOS/run"));
}

// Everything found on an image is installed in name order, and the image's result is that
// of the last installation attempted: a failing package after a bundle fails the image (the
// bundle stays installed), a bundle after a failing package succeeds it.
TEST_F(PackageInstaller, TheLastInstallationDecidesTheImagesResult) {
  root.write("/payload/x", "x");
  root.write("/scripts/postinstall", "#!/bin/sh\nexit 1\n");
  fs::permissions(root / "/scripts/postinstall", fs::perms::owner_all);
  // Builds a package under `folder` whose postinstall exits 1.
  const auto failingPackage = [&](const std::string& folder, const std::string& name) {
    fs::create_directories(root / folder);
    run("pkgbuild", {"--root", (root / "/payload").string(), "--install-location", "/opt/failing", "--identifier",
                     "com.example.failing", "--scripts", (root / "/scripts").string(),
                     (root / (folder + "/" + name)).string()});
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> fill;
    const char* bundle;
    std::vector<std::string> events;
    bool imageKept;
  };
  // Name order decides the result: Alpha comes before Zulu. In the third case, Setup.pkg lies
  // inside Beta.app, so it follows Beta and fails the image.
  const Case cases[] = {
      {"a bundle, then a failing package",
       [&](const std::string& v) {
         makeBundle(v, "Alpha");
         failingPackage(v, "Zulu.pkg");
       },
       "Alpha.app", {"Failed to install application from disk image."}, true},
      {"a failing package, then a bundle",
       [&](const std::string& v) {
         failingPackage(v, "Alpha.pkg");
         makeBundle(v, "Zulu");
       },
       "Zulu.app", {"success"}, false},
      {"a bundle, then a failing package inside a later bundle",
       [&](const std::string& v) {
         makeBundle(v, "Alpha");
         makeBundle(v, "Beta");
         failingPackage(v + "/Beta.app/Contents/Resources", "Setup.pkg");
       },
       "Beta.app", {"Failed to install application from disk image."}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.events.clear();
    // Each case gets its own volume folder and image name (n = 1, 2, 3), so files from earlier
    // cases don't join a later image.
    const std::string volume = "/volume-" + std::to_string(++n);
    c.fill(volume);
    const fs::path dmg = image(volume, "Image" + std::to_string(n) + ".dmg");
    installer().executeDeployRequestForApp(dmg, "App", std::nullopt);
    EXPECT_EQ(delegate.events, c.events);
    // The bundle is installed in every case, even when the image's result is a failure.
    EXPECT_TRUE(fs::is_regular_file(root / "/Applications" / c.bundle / "Contents/MacOS/run"));
    EXPECT_EQ(fs::exists(dmg), c.imageKept);
  }
}

// A licensed image that cannot be converted is of no further use: it goes, with any
// partial conversion.
TEST_F(PackageInstaller, AFailedConversionDeletesTheImage) {
  fs::create_directories(root / "/downloads");
  // Named ".dmg" but not an image, so the conversion fails.
  const fs::path damaged = root.write("/downloads/Damaged.dmg", std::string("PK\x03\x04", 4) + "not an image");
  EXPECT_FALSE(installer().convertImageAndInstallApp(damaged));
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_FALSE(fs::exists(root / "/downloads/Damaged.cdr"));
  // A failed conversion installs nothing.
  EXPECT_TRUE(fs::is_empty(root / "/Applications"));
}

TEST_F(PackageInstaller, AnApplicationThatNeverStartsIsTriedFourTimes) {
  const auto start = clock->now();
  EXPECT_FALSE(installer().runApplication("/Applications/Nowhere.app"));
  // The clock is manual, so the installer's waits between tries advance it instead of sleeping.
  // They add up to 800 ms.
  EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(800));
}

TEST_F(PackageInstaller, QueriesLookUnderTheRoot) {
  makeBundle("/Applications", "Present");
  auto service = installer();
  EXPECT_TRUE(service.isLauncherInstalled("Present.app"));
  EXPECT_FALSE(service.isLauncherInstalled("Absent.app"));
  // A name containing ".." is refused, even though it resolves back to Present.app.
  EXPECT_FALSE(service.isLauncherInstalled("../Applications/Present.app"));
  EXPECT_TRUE(service.isApplicationInstalled("com.example.app"));
  EXPECT_EQ(service.getApplicationBundlePath("com.example.app"), root / "/Applications/Present.app");
  EXPECT_FALSE(service.isJamfInstalled());
  // An empty file at this path under the root is enough for Jamf to count as installed.
  root.write("/usr/local/jamf/bin/jamf", "");
  EXPECT_TRUE(service.isJamfInstalled());
}

}  // namespace
