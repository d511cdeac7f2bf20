#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<lv::ConsoleUser> user(std::optional<std::string> name) {
  return std::make_shared<lv::FixedConsoleUser>(std::move(name));
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Restores an environment setting when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(Paths, ResolveStaysUnderTheRoot) {
  lv::test::TempRoot root;
  lv::Paths paths(root.path(), user("alice"));
  struct Case {
    const char* system;
    const char* underRoot;  // relative to the root; "" is the root itself
  };
  const std::vector<Case> cases = {
      {"/Library/Preferences/com.lumivane.admin.plist", "Library/Preferences/com.lumivane.admin.plist"},
      {"/", ""},
      {"", ""},
      {"//Library//Logs/", "Library/Logs"},
      {"/a/./b/../c", "a/c"},
      {"/../../etc/passwd", "etc/passwd"},
      {"/Library/../../../..", ""},
      {"relative/x", "relative/x"},
      {"/Users/alice/Library/Application Support", "Users/alice/Library/Application Support"},
      {"/a/..b/c..", "a/..b/c.."},
  };
  for (const auto& c : cases) {
    const fs::path expected = std::string(c.underRoot).empty() ? root.path() : root.path() / c.underRoot;
    EXPECT_EQ(paths.resolve(c.system), expected) << c.system;
  }
}

TEST(Paths, SystemPathIsTheInverseOfResolve) {
  lv::test::TempRoot root;
  for (const fs::path& base : {root.path(), fs::path("/")}) {
    lv::Paths paths(base, user("alice"));
    for (const char* system : {"/Library/Preferences/x.plist", "/", "/Users/alice/Downloads/a b.dmg"})
      EXPECT_EQ(paths.systemPath(paths.resolve(system)), system) << base << " " << system;
  }
  lv::Paths paths(root.path(), user("alice"));
  // A root given with a trailing slash names the same root.
  lv::Paths slashed(root.path().string() + "/", user("alice"));
  EXPECT_EQ(slashed.root(), paths.root());
  EXPECT_EQ(slashed.systemPath(root.path() / "Library"), "/Library");
  // Paths outside the root come back as they are; a sibling sharing a name prefix is outside.
  EXPECT_EQ(paths.systemPath("/etc/hosts"), "/etc/hosts");
  const std::string sibling = root.path().string() + "-other/x";
  EXPECT_EQ(paths.systemPath(sibling), sibling);
}

TEST(Paths, UserFoldersFollowTheConsoleUser) {
  lv::test::TempRoot root;
  lv::Paths alice(root.path(), user("alice"));
  EXPECT_EQ(alice.consoleUser(), "alice");
  EXPECT_EQ(alice.userHome(), root.path() / "Users/alice");
  EXPECT_EQ(alice.userLibrary(), root.path() / "Users/alice/Library");
  EXPECT_EQ(alice.userDownloads(), root.path() / "Users/alice/Downloads");
  EXPECT_EQ(alice.userApplicationSupport(), root.path() / "Users/alice/Library/Application Support");

  // No user, or a name that would be more than one path component: no user folders.
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(".."),
        std::optional<std::string>("."), std::optional<std::string>("../root"),
        std::optional<std::string>("a/b")}) {
    lv::Paths paths(root.path(), user(name));
    EXPECT_FALSE(paths.consoleUser()) << name.value_or("<none>");
    EXPECT_FALSE(paths.userLibrary()) << name.value_or("<none>");
    EXPECT_FALSE(paths.userTemporary()) << name.value_or("<none>");
  }
}

TEST(Paths, RealMachineUsersLiveInTheirHomesFromThePasswordDatabase) {
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string name = me->pw_name;
  const fs::path home = fs::path(me->pw_dir).lexically_normal();
  if (!home.is_absolute() || home == "/") GTEST_SKIP() << "this account has no home of its own";

  lv::Paths real("/", user(name));
  EXPECT_TRUE(real.isRealMachine());
  EXPECT_EQ(real.userHome(), home);
  EXPECT_EQ(real.userLibrary(), home / "Library");
  EXPECT_EQ(real.resolve("/Users/" + name + "/Library/Logs/Lumivane"), home / "Library/Logs/Lumivane");
  // ".." is taken before the home is looked up: it never climbs out of the root's names.
  EXPECT_EQ(real.resolve("/Users/" + name + "/../../etc/hosts"), fs::path("/etc/hosts"));
  EXPECT_EQ(real.systemPath(home / "Library/Preferences/x.plist"),
            "/Users/" + name + "/Library/Preferences/x.plist");
  EXPECT_EQ(real.systemPath(home), "/Users/" + name);
  // Not users of this machine: the Mac names stay.
  EXPECT_EQ(real.resolve("/Users/Shared/Library"), fs::path("/Users/Shared/Library"));
  EXPECT_EQ(real.resolve("/Users/no-such-user-lv/Library"), fs::path("/Users/no-such-user-lv/Library"));

  // Under a test root nothing changes, even for a user this machine knows.
  lv::test::TempRoot root;
  lv::Paths test(root.path(), user(name));
  EXPECT_FALSE(test.isRealMachine());
  EXPECT_EQ(test.userLibrary(), root.path() / "Users" / name / "Library");
  EXPECT_EQ(test.systemPath(root.path() / "Users" / name / "Library"), "/Users/" + name + "/Library");
}

TEST(Paths, UserTemporaryIsAPrivateFolderMadeOnFirstUse) {
  lv::test::TempRoot root;
  lv::Paths paths(root.path(), user("alice"));
  const fs::path expected = root.path() / "tmp/lumivane-alice";
  ASSERT_FALSE(fs::exists(expected));
  EXPECT_EQ(paths.userTemporary(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(modeOf(expected), 0700u);

  EXPECT_EQ(paths.userTemporary(), expected);  // found again

  // Found open to others: somebody may have put things in it, so it is not used.
  ::chmod(expected.c_str(), 0770);
  std::string refusal;
  EXPECT_FALSE(paths.userTemporary(&refusal));
  EXPECT_TRUE(refusal.starts_with(expected.string() + " is open to other users")) << refusal;
  EXPECT_EQ(modeOf(expected), 0770u);
}

TEST(Paths, UserTemporaryRefusesAPlantedLinkOrFile) {
  lv::test::TempRoot root;
  fs::create_directories(root.path() / "tmp");
  fs::create_directories(root.path() / "elsewhere");
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "tmp/lumivane-bob");
  EXPECT_FALSE(lv::Paths(root.path(), user("bob")).userTemporary());
  root.write("/tmp/lumivane-carol", "not a folder");
  EXPECT_FALSE(lv::Paths(root.path(), user("carol")).userTemporary());
  // A folder someone else made for us in advance, with the mode we would have used.
  if (::geteuid() == 0) {
    const fs::path squatted = root.path() / "tmp/lumivane-uid4242";
    ASSERT_EQ(::mkdir(squatted.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squatted.c_str(), 54321, 54321), 0);
    std::string refusal;
    EXPECT_FALSE(lv::Paths::privateFolder(squatted, 4242, &refusal));
    EXPECT_EQ(refusal, squatted.string() + " belongs to another user");
    // Made fresh for another user by root: handed to that user.
    const fs::path made = root.path() / "tmp/lumivane-uid4343";
    EXPECT_EQ(lv::Paths::privateFolder(made, 4343), made);
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST(Paths, HelperSocketAndRootFromEnvironment) {
  lv::test::TempRoot root;
  {
    ScopedEnv socket("LUMIVANE_HELPER_SOCKET", nullptr);
    ScopedEnv rootEnv("LUMIVANE_ROOT", root.path().c_str());
    ScopedEnv console("LUMIVANE_CONSOLE_USER", "dana");
    auto paths = lv::Paths::fromEnvironment();
    EXPECT_EQ(paths->root(), root.path());
    EXPECT_EQ(paths->helperSocket(), root.path() / "var/run/com.lv.uk.VaneHelper.sock");
    EXPECT_EQ(paths->userLibrary(), root.path() / "Users/dana/Library");
  }
  {
    ScopedEnv socket("LUMIVANE_HELPER_SOCKET", "/run/test/helper.sock");
    ScopedEnv rootEnv("LUMIVANE_ROOT", nullptr);
    auto paths = lv::Paths::fromEnvironment();
    EXPECT_EQ(paths->root(), fs::path("/"));
    EXPECT_EQ(paths->helperSocket(), fs::path("/run/test/helper.sock"));
  }
}

TEST(SystemConsoleUser, SettingNamesTheUser) {
  ScopedEnv console("LUMIVANE_CONSOLE_USER", "erin");
  EXPECT_EQ(lv::SystemConsoleUser().shortName(), "erin");
}

TEST(SystemConsoleUser, NobodyWhenNoSeatHasAnActiveSession) {
  ScopedEnv console("LUMIVANE_CONSOLE_USER", nullptr);
  if (fs::exists("/run/systemd/seats/seat0")) GTEST_SKIP() << "this machine has a seat0 login";
  EXPECT_FALSE(lv::SystemConsoleUser().shortName());
}

namespace {

// An installed program serves the root it is installed in; only a copy outside an
// installation (a build tree) has no root of its own.
TEST(Paths, InstalledRootComesFromWhereTheProgramLies) {
  struct Case {
    const char* executable;
    std::optional<fs::path> root;
  } cases[] = {
      {"/Applications/Lumivane Updater.app/Contents/MacOS/InstallUpdate", fs::path("/")},
      {"/Applications/LumivaneUninstall.app/Contents/MacOS/LumivaneUninstall", fs::path("/")},
      {"/srv/roots/a/Applications/Lumivane.app/Contents/MacOS/Lumivane", fs::path("/srv/roots/a")},
      {"/work/build/bundles/Lumivane Updater.app/Contents/MacOS/InstallUpdate", std::nullopt},
      {"/Applications/Lumivane Updater/Contents/MacOS/InstallUpdate", std::nullopt},
      {"/Applications/Lumivane.app/Contents/Resources/InstallUpdate", std::nullopt},
      {"/usr/bin/lvctl", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lv::Paths::installedRoot(c.executable), c.root) << c.executable;
}

}  // namespace
