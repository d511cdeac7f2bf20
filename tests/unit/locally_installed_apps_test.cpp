/*
 * Tests LocallyInstalledAppsManager listing and launching app bundles under a temporary root's
 * Applications folder, and LinuxWorkspace finding and starting a bundle's executable. makeBundle
 * builds each bundle as a folder with an Info.plist naming its executable. The listing tests check
 * which names the walk reports and in what order. The launch tests use a FIFO that a reporter
 * script writes to, so the test can see the arguments, folder, parent and environment the program
 * started with. The manager gets a null workspace where only listing is exercised.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/validation/LocallyInstalledAppsManager.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

using lv::test::TempRoot;

std::shared_ptr<lv::Paths> pathsFor(const TempRoot& root) {
  // The paths are rooted at the temporary folder with a fixed console user, so nothing outside the
  // root is read.
  return std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
}

// A bundle as on a Mac: Contents/Info.plist naming Contents/MacOS/<executable>.
void makeBundle(const TempRoot& root, const std::string& bundle, const std::string& executable,
                const std::string& script) {
  fs::create_directories(root / (bundle + "/Contents"));
  ASSERT_TRUE(lv::plist::writeFileAtomically(root / (bundle + "/Contents/Info.plist"),
                                             {{"CFBundleExecutable", executable},
                                              {"CFBundleIdentifier", "org.example.app"}}));
  // An empty executable name or one with a slash gets only the Info.plist and no file, which the
  // refused-launch cases rely on.
  if (executable.empty() || executable.find('/') != std::string::npos) return;
  const auto exe = root.write(bundle + "/Contents/MacOS/" + executable, script);
  // Owner execute permission makes the script runnable by the test's user.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(LocallyInstalledApps, ListsBundleNamesByTheWalkRules) {
  TempRoot root;
  makeBundle(root, "/Applications/Safari.app", "Safari", "");
  // Bundles inside a bundle are its own business.
  makeBundle(root, "/Applications/Safari.app/Contents/Helpers/Inner.app", "Inner", "");
  makeBundle(root, "/Applications/Utilities/Terminal.app", "Terminal", "");
  makeBundle(root, "/Applications/Utilities/Deep/Nested/Tool.app", "Tool", "");
  makeBundle(root, "/Applications/Suite/_extras/Hidden.app", "Hidden", "");
  makeBundle(root, "/Applications/Suite/_extras/More/Deeper.app", "Deeper", "");
  makeBundle(root, "/Applications/Suite/Main.app", "Main", "");
  makeBundle(root, "/Applications/Copies/A/Dup.app", "Dup", "");
  makeBundle(root, "/Applications/Copies/B/Dup.app", "Dup", "");
  makeBundle(root, "/Applications/.Secret.app", "Secret", "");
  // ".APP" is still a package (not entered) but not listed: the name test is exact.
  makeBundle(root, "/Applications/Shouty.APP/Contents/Inside.app", "Inside", "");
  // Other package kinds are not entered either.
  makeBundle(root, "/Applications/Plugin.bundle/Contents/Tucked.app", "Tucked", "");
  root.write("/Applications/Notes.app", "a file, not a folder");
  root.write("/Applications/readme.txt", "");
  // Links are listed by name and never followed.
  makeBundle(root, "/Elsewhere/Real.app", "Real", "");
  makeBundle(root, "/Elsewhere/Folder/Behind.app", "Behind", "");
  fs::create_directory_symlink(root / "/Elsewhere/Real.app", root / "/Applications/Linked.app");
  fs::create_directory_symlink(root / "/Elsewhere/Folder", root / "/Applications/LinkedFolder");

  // Bundles are found at any depth, but nothing inside a bundle, a .APP package or a .bundle
  // package is listed, and the _extras folder is not entered. A file named Notes.app and a link
  // named Linked.app are listed by name, LinkedFolder is not followed, and the two Dup.app bundles
  // both appear, so duplicates are kept.
  lv::LocallyInstalledAppsManager manager(pathsFor(root), nullptr);
  EXPECT_EQ(sorted(manager.getLocallyInstalledApps()),
            sorted({"Safari.app", "Terminal.app", "Tool.app", "Main.app", "Dup.app", "Dup.app",
                    ".Secret.app", "Notes.app", "Linked.app"}));
}

// The mixed-case names make any sorting by the walk visible as a mismatch.
TEST(LocallyInstalledApps, KeepsTheFileSystemsEnumerationOrder) {
  TempRoot root;
  for (const char* name : {"Zeta", "alpha", "Mu", "beta", "Eta", "omega", "Kappa"})
    makeBundle(root, std::string("/Applications/") + name + ".app", name, "");
  makeBundle(root, "/Applications/Folder/Inner.app", "Inner", "");

  // The expected order is what readdir gives, folder contents right after the folder.
  std::vector<std::string> expected;
  // Each entry is taken in directory_iterator order, with Folder replaced by the one bundle it
  // holds, so the walk must neither sort nor list folder contents at the end.
  for (const auto& entry : fs::directory_iterator(root / "/Applications")) {
    const std::string name = entry.path().filename().string();
    if (name == "Folder")
      expected.push_back("Inner.app");
    else
      expected.push_back(name);
  }
  lv::LocallyInstalledAppsManager manager(pathsFor(root), nullptr);
  EXPECT_EQ(manager.getLocallyInstalledApps(), expected);
}

// With no Applications folder the list is empty rather than an error.
TEST(LocallyInstalledApps, MissingApplicationsFolderGivesEmptyList) {
  TempRoot root;
  lv::LocallyInstalledAppsManager manager(pathsFor(root), nullptr);
  EXPECT_TRUE(manager.getLocallyInstalledApps().empty());
}

TEST(LocallyInstalledApps, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  TempRoot root;
  makeBundle(root, "/Applications/Locked/Gone.app", "Gone", "");
  // Several open folders, so that some come after the locked one in any order.
  for (const char* folder : {"Open1", "Open2", "Open3", "Open4"})
    makeBundle(root, std::string("/Applications/") + folder + "/Here.app", "Here", "");
  // With no permissions, a user other than root can neither read nor enter Locked.
  fs::permissions(root / "/Applications/Locked", fs::perms::none);
  const std::vector<std::string> expected(4, "Here.app");
  const auto list = [&] {
    return lv::LocallyInstalledAppsManager(pathsFor(root), nullptr).getLocallyInstalledApps();
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(list(), expected);
    return;
  }
  // Root reads every folder: walk as an unprivileged user in a child instead.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit returns 2 if dropping privileges failed, 1 on a wrong list and 0 on a match, and skips
    // the exit handlers and stream flushing the child inherited from the test process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(list() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Waits (bounded) for one line on a FIFO the launched program writes to.
std::string readLineFrom(int fd, int timeoutMs) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error ends the wait and returns whatever has arrived. The timeout applies
    // to each poll, so several partial reads can make the total wait longer than timeoutMs.
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n == 0) ::usleep(1000);  // writer not there yet
      continue;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Each test gets a fresh root with a FIFO at tmp/launched, and the script the program runs reports
// there.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = root_ / "/tmp/launched";
    fs::create_directories(fifo_.parent_path());
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Opened before the launch so the program's write never blocks on a missing reader.
    fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
    // A non-blocking open for writing succeeds only once a reader exists, which is why the read
    // end is opened first. Holding this write end keeps the reader from seeing end of file between
    // launches.
    keepOpen_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    if (keepOpen_ >= 0) ::close(keepOpen_);
  }
  std::string reporter() const {
    // The script writes a single line holding the argument count, working folder, parent process
    // ID, its own file name and the value of the environment variable it names.
    return "#!/bin/sh\necho \"$# $PWD $PPID $(basename \"$0\") $LUMIVANE_ROOT\" > '" + fifo_.string() + "'\n";
  }

  TempRoot root_;
  fs::path fifo_;
  int fd_ = -1;
  int keepOpen_ = -1;
};

TEST_F(LaunchTest, StartsTheBundleExecutableDetached) {
  makeBundle(root_, "/Applications/Utilities/Marker.app", "marker-exe", reporter());
  auto paths = pathsFor(root_);
  lv::LocallyInstalledAppsManager manager(paths, std::make_shared<lv::LinuxWorkspace>(paths));

  // By bundle name, without ".app", found in a subfolder.
  ASSERT_TRUE(manager.runLocallyInstalledApp("Marker"));
  const std::string line = readLineFrom(fd_, 10000);
  // No arguments, started in "/", not our child, the executable named in Info.plist, told
  // the machine it runs for.
  EXPECT_EQ(line.substr(0, 4), "0 / ") << line;
  // stol stops at the blank after the number, reading just the parent process ID.
  const auto parent = std::stol(line.substr(4));
  EXPECT_NE(parent, static_cast<long>(::getpid())) << line;
  EXPECT_NE(line.find("marker-exe " + root_.path().string() + "\n"), std::string::npos) << line;
}

TEST_F(LaunchTest, NameFormsThatFindTheBundle) {
  makeBundle(root_, "/Applications/Marker.app", "marker-exe", reporter());
  auto paths = pathsFor(root_);
  lv::LinuxWorkspace workspace(paths);
  for (const char* name : {"Marker", "Marker.app", "/Applications/Marker.app"}) {
    // All three forms resolve to the same bundle path under the temporary root; the absolute form
    // is taken relative to that root.
    EXPECT_EQ(workspace.locateApplication(name), root_ / "/Applications/Marker.app") << name;
  }
  ASSERT_TRUE(workspace.launchApplication("/Applications/Marker.app"));
  EXPECT_NE(readLineFrom(fd_, 10000).find("marker-exe"), std::string::npos);
}

TEST(Launch, RefusedLaunchesReportFalse) {
  TempRoot root;
  auto paths = pathsFor(root);
  makeBundle(root, "/Applications/NoExec.app", "tool", "#!/bin/sh\n");
  fs::permissions(root / "/Applications/NoExec.app/Contents/MacOS/tool", fs::perms::owner_read);
  makeBundle(root, "/Applications/Escape.app", "../../../../bin/sh", "");
  makeBundle(root, "/Applications/Missing.app", "absent", "");
  fs::remove(root / "/Applications/Missing.app/Contents/MacOS/absent");
  makeBundle(root, "/Applications/Empty.app", "", "");
  root.write("/Applications/Plain.app", "not a bundle");
  root.write("/etc/passwd-like", "");

  lv::LocallyInstalledAppsManager manager(paths, std::make_shared<lv::LinuxWorkspace>(paths));
  const char* refused[] = {"Nowhere", "NoExec", "Escape", "Missing", "Empty", "Plain.app",
                           "/Applications/../etc/passwd-like", "Sub/Dir.app", "", ".."};
  // Each name fails for a different reason: no such bundle, an executable without execute
  // permission, one that climbs out of the bundle, one that was removed, an empty executable name,
  // a plain file, a path with "..", a name with a folder in it, an empty name and "..". Each must
  // return false.
  for (const char* name : refused) EXPECT_FALSE(manager.runLocallyInstalledApp(name)) << name;
}

TEST(Launch, ExecutableThatCannotStartIsReported) {
  TempRoot root;
  auto paths = pathsFor(root);
  // Executable bits but no interpreter the kernel can use.
  makeBundle(root, "/Applications/Broken.app", "broken", "#!/nonexistent/interpreter\n");
  lv::LinuxWorkspace workspace(paths);
  // The file exists and has execute bits, yet launchApplication must still return false because
  // the program cannot start.
  EXPECT_FALSE(workspace.launchApplication("Broken"));
}

}  // namespace
