// The status file as root writes it for the console user: one path only, a real folder
// of the user's, never through a link.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/install/StatusFile.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

constexpr char kUser[] = "nobody";

// A temporary root whose console user has a real temporary folder.
struct UserRoot {
  UserRoot() {
    const passwd* entry = ::getpwnam(kUser);
    uid = entry->pw_uid;
    folder = root / "/tmp/lumivane-nobody";
    fs::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), uid, entry->pw_gid), 0);
    ::chmod(folder.c_str(), 0700);
    victim = root.write("/etc/victim", "untouched");
  }
  std::string expected() const { return (folder / "lv-status.plist").string(); }

  TempRoot root;
  lv::Paths paths{root.path(), std::make_shared<lv::FixedConsoleUser>(kUser)};
  fs::path folder, victim;
  uid_t uid = 0;
};

bool canRun() { return ::geteuid() == 0 && ::getpwnam(kUser) != nullptr; }

TEST(StatusFile, WritesAWholeDictionaryOwnedByTheUser) {
  if (!canRun()) GTEST_SKIP() << "needs root and the user " << kUser;
  UserRoot u;
  u.root.write("/tmp/lumivane-nobody/lv-status.plist", *lv::plist::toXml({{"status", "installFailed"}, {"reason", "eula"}}));
  auto file = lv::StatusFile::open(u.paths, u.expected());
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write({{"status", "downloadCompleted"}}));
  EXPECT_EQ(lv::plist::readFile(u.expected()), nlohmann::json({{"status", "downloadCompleted"}}));
  EXPECT_EQ(file->read(), nlohmann::json({{"status", "downloadCompleted"}}));
  struct stat st{};
  ASSERT_EQ(::stat(u.expected().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, u.uid);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(u.folder), fs::directory_iterator()), 1);
}

// Another local user makes <root>/tmp/lumivane-nobody first, as anybody can in /tmp: the
// agent and root then both use the folder in the user's runtime folder, and nothing goes
// into the taken one.
TEST(StatusFile, ATakenTemporaryFolderGivesWayToTheRuntimeFolder) {
  if (!canRun()) GTEST_SKIP() << "needs root and the user " << kUser;
  TempRoot root;
  fs::permissions(root.path(), fs::perms(0755));
  fs::create_directories(root / "/tmp");
  fs::permissions(root / "/tmp", fs::perms(01777));
  const fs::path taken = root / "/tmp/lumivane-nobody";
  lv::PosixProcessRunner runner;
  const auto squat = runner.run("/usr/bin/setpriv", {"--reuid=4242", "--regid=4242", "--clear-groups", "--",
                                                     "/bin/mkdir", "-m", "700", taken.string()});
  ASSERT_EQ(squat.exitStatus, 0);
  const passwd* entry = ::getpwnam(kUser);
  lv::Paths paths(root.path(), std::make_shared<lv::FixedConsoleUser>(kUser));
  std::string refusal;
  EXPECT_FALSE(paths.userTemporary(&refusal)) << "no runtime folder: nothing to fall back to";
  EXPECT_NE(refusal.find("belongs to another user"), std::string::npos) << refusal;

  // The user's runtime folder, as the system makes it at login.
  const fs::path runtime = root / ("/run/user/" + std::to_string(entry->pw_uid));
  fs::create_directories(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), entry->pw_uid, entry->pw_gid), 0);
  ::chmod(runtime.c_str(), 0700);
  const fs::path expected = runtime / "lumivane";
  EXPECT_EQ(paths.userTemporary(), expected);
  EXPECT_EQ(paths.userTemporaryLocation(), expected);
  struct stat st{};
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, entry->pw_uid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const auto agentPath = lv::StatusFile::agentPath(paths);
  ASSERT_EQ(agentPath, expected / "lv-status.plist");
  auto file = lv::StatusFile::open(paths, agentPath->string());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->write({{"status", "initiated"}}));
  EXPECT_FALSE(lv::StatusFile::open(paths, (taken / "lv-status.plist").string()));
  EXPECT_TRUE(fs::is_empty(taken));

  // A runtime folder that is not the user's own is not used either.
  ASSERT_EQ(::chown(runtime.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(paths.userTemporary());
}

TEST(StatusFile, EveryOtherPlaceIsRefusedAndLeftUntouched) {
  if (!canRun()) GTEST_SKIP() << "needs root and the user " << kUser;
  struct Case {
    const char* name;
    std::function<std::string(UserRoot&)> arrange;  // returns the path the client sends
  };
  const Case cases[] = {
      {"another folder", [](UserRoot& u) { return (u.victim.parent_path() / "lv-status.plist").string(); }},
      {"another name", [](UserRoot& u) { return (u.folder / "other.plist").string(); }},
      {"dot-dot detour", [](UserRoot& u) { return (u.folder / ".." / "lumivane-nobody" / "lv-status.plist").string(); }},
      {"file is a link", [](UserRoot& u) {
         fs::create_symlink(u.victim, u.folder / "lv-status.plist");
         return u.expected();
       }},
      {"file is a folder", [](UserRoot& u) {
         fs::create_directory(u.folder / "lv-status.plist");
         return u.expected();
       }},
      {"folder is a link", [](UserRoot& u) {
         fs::remove_all(u.folder);
         fs::create_symlink(u.victim.parent_path(), u.folder);
         return u.expected();
       }},
      {"folder is root's", [](UserRoot& u) {
         fs::remove_all(u.folder);
         fs::create_directories(u.folder);
         return u.expected();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserRoot u;
    const std::string path = c.arrange(u);
    auto file = lv::StatusFile::open(u.paths, path);
    EXPECT_FALSE(file.has_value());
    if (file) EXPECT_FALSE(file->write({{"status", "installFailed"}}));
    EXPECT_EQ(u.root.read("/etc/victim"), "untouched");
    EXPECT_FALSE(fs::exists(u.victim.parent_path() / "lv-status.plist"));
  }
}

}  // namespace
