// uninstall.sh against the layout `cmake --install` lays down (the package's contents) plus
// what the programs write at run time, all under a temporary root.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

std::set<std::string> everythingUnder(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert("/" + it->path().lexically_relative(root).string());
  return out;
}

lv::ProcessResult runScript(const TempRoot& root, std::vector<std::string> options = {}) {
  std::ifstream in(fs::path(LV_SOURCE_DIR) / "resources/uninstall.sh", std::ios::binary);
  lv::ProcessOptions process;
  process.input = std::string(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> arguments = {"-s", "--", "--root", root.path().string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return lv::PosixProcessRunner().run("/bin/sh", arguments, process);
}

void bindSocket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

}  // namespace

TEST(UninstallScript, RemovesTheInstalledLayoutAndWhatTheProgramsWroteButNotUsersLogs) {
  TempRoot root;
  const auto install = lv::PosixProcessRunner().run(
      "cmake", {"--install", LV_BUILD_DIR, "--prefix", root.path().string()}, {.mergeStderr = true});
  ASSERT_EQ(install.exitStatus, 0) << install.output;
  const auto installed = everythingUnder(root.path());
  for (const char* expected :
       {"/Applications/Lumivane.app/Contents/MacOS/Lumivane",
        "/Applications/Lumivane.app/Contents/Library/LaunchServices/com.lv.uk.VaneHelper",
        "/Applications/LumivaneUninstall.app/Contents/Resources/uninstall.sh",
        "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", "/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist",
        "/lib/systemd/system/com.lv.uk.VaneHelper.socket", "/lib/systemd/system/com.lv.uk.VaneHelper.service",
        "/etc/systemd/system/sockets.target.wants/com.lv.uk.VaneHelper.socket",
        "/usr/share/applications/lumivane.desktop", "/usr/bin/defaults", "/usr/sbin/system_profiler",
        "/Users/Shared/Library/Application Support/Tessarine/LumivaneConfig.plist",
        "/System/Library/CoreServices/SystemVersion.plist"})
    EXPECT_TRUE(installed.count(expected)) << expected;

  // What the helper and the agents write while they run.
  for (const char* written :
       {"/Library/Preferences/com.lumivane.admin.plist", "/Library/Preferences/com.tessarine.lumivane.plist",
        "/Library/Preferences/com.lv.keys.json", "/etc/systemd/system/com.lv.uk.VaneHelper.socket",
        "/etc/systemd/system/com.lv.uk.VaneHelper.service", "/tmp/lumivane-alice/lv-status.plist",
        "/tmp/lumivane-root/client.dmg", "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads/client.dmg", "/Users/alice/Library/Preferences/com.lumivane.user.plist",
        "/Users/alice/Library/Logs/Lumivane/com.lv.uk.Lumivane.log"})
    root.write(written, "x");
  bindSocket(root / "/var/run/com.lv.uk.VaneHelper.sock");
  bindSocket(root / "/tmp/lumivane-uid1000/agent.sock");
  // Not Lumivane's: another app, a user's own files, a tool of the same name as a stand-in
  // that is not ours, and a user's link into a place of their choosing.
  const std::set<std::string> notOurs = {
      "/Applications/Other.app", "/Applications/Other.app/Contents", "/Applications/Other.app/Contents/Info.plist",
      "/Users/alice/Documents", "/Users/alice/Documents/keep.txt", "/Library/Preferences/other.plist",
      "/usr/bin/pkgbuild", "/elsewhere", "/elsewhere/com.lumivane.user.plist", "/Users/bob",
      "/Users/bob/Library", "/Users/bob/Library/Preferences"};
  for (const auto& file : {"/Applications/Other.app/Contents/Info.plist", "/Users/alice/Documents/keep.txt",
                           "/Library/Preferences/other.plist", "/usr/bin/pkgbuild",
                           "/elsewhere/com.lumivane.user.plist"})
    root.write(file, "mine");
  fs::create_directories(root / "/Users/bob/Library");
  fs::create_directory_symlink(root / "/elsewhere", root / "/Users/bob/Library/Preferences");

  const auto first = runScript(root);
  EXPECT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_NE(first.output.find("Removed /Applications/Lumivane.app\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Lumivane has been removed."), std::string::npos);

  std::set<std::string> expected = notOurs;
  for (const char* kept : {"/Applications", "/Library", "/Library/Preferences", "/Users", "/usr", "/usr/bin",
                           "/Users/alice", "/Users/alice/Library", "/Users/alice/Library/Logs",
                           "/Users/alice/Library/Logs/Lumivane",
                           "/Users/alice/Library/Logs/Lumivane/com.lv.uk.Lumivane.log"})
    expected.insert(kept);
  // Folders of the system's own layout (/tmp, usr/share, lib/systemd, ...) may stay when nothing
  // but folders is in them.
  auto holdsOnlyFolders = [&](const std::string& p) {
    for (const auto& q : everythingUnder(root / p))
      if (!fs::is_directory(root / p / q.substr(1)) || fs::is_symlink(root / p / q.substr(1))) return false;
    return true;
  };
  std::set<std::string> left;
  for (const auto& p : everythingUnder(root.path())) {
    const bool systemFolder = p.rfind("/usr", 0) == 0 || p.rfind("/lib", 0) == 0 || p.rfind("/etc", 0) == 0 ||
                              p.rfind("/var", 0) == 0 || p == "/tmp";
    const bool folder = fs::is_directory(root / p) && !fs::is_symlink(root / p);
    if (!expected.count(p) && folder && systemFolder && holdsOnlyFolders(p)) continue;
    left.insert(p);
  }
  EXPECT_EQ(left, expected);

  // Again: nothing left to remove, and that is success.
  const auto second = runScript(root);
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_EQ(second.output.find("Removed"), std::string::npos) << second.output;

  // Told so, the users' logs go as well.
  const auto logs = runScript(root, {"--remove-user-logs"});
  EXPECT_EQ(logs.exitStatus, 0) << logs.output;
  EXPECT_FALSE(fs::exists(root / "/Users/alice/Library"));
  EXPECT_TRUE(fs::exists(root / "/Users/alice/Documents/keep.txt"));
}

TEST(UninstallScript, RefusesUnknownOptionsAndAMissingRoot) {
  TempRoot root;
  root.write("/Library/Preferences/com.lv.keys.json", "{}");
  EXPECT_EQ(runScript(root, {"--everything"}).exitStatus, 2);
  EXPECT_TRUE(fs::exists(root / "/Library/Preferences/com.lv.keys.json"));
  const auto missing = lv::PosixProcessRunner().run(
      "/bin/sh", {(fs::path(LV_SOURCE_DIR) / "resources/uninstall.sh").string(), "--root", (root / "/nope").string()});
  EXPECT_EQ(missing.exitStatus, 2);
}

// A user swaps a link to another folder in and out where the script removes their logs,
// as fast as they can. Whatever the script sees, the removal runs with that user's rights
// only, so the folder the link points to (root's, holding its own "Lumivane") survives.
TEST(UninstallScript, LinkSwappedInDuringRemovalReachesNothingOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the victim and to play the user";
  constexpr uid_t kUser = 4242;
  TempRoot root;
  fs::permissions(root.path(), fs::perms(0755));
  const fs::path victim = root / "/victim/Lumivane";
  root.write("/victim/Lumivane/precious", "root's");
  const fs::path library = root / "/Users/mallory/Library";
  fs::create_directories(library);
  for (const auto& folder : {root / "/Users/mallory", library})
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
  const fs::path logs = library / "Logs", other = library / "Logs.other";
  fs::create_directory_symlink(root / "/victim", other);
  ASSERT_EQ(::lchown(other.c_str(), kUser, kUser), 0);
  fs::create_directories(logs);

  std::atomic<long> swaps{0};
  // Between runs, with nothing swapping, the user's real folder gets its "Lumivane" again
  // (wherever the swapping left it).
  auto plantLogs = [&] {
    const fs::path real = fs::is_symlink(logs) ? other : logs;
    fs::create_directories(real / "Lumivane");
    ASSERT_EQ(::lchown(real.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::lchown((real / "Lumivane").c_str(), kUser, kUser), 0);
  };
  for (int run = 0; run < 25 && fs::exists(victim / "precious"); ++run) {
    plantLogs();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop)
        if (::renameat2(AT_FDCWD, logs.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    runScript(root, {"--remove-user-logs"});
    stop = true;
    swapper.join();
  }
  EXPECT_GT(swaps.load(), 0);
  EXPECT_TRUE(fs::exists(victim / "precious"));
}
