// The agent's side of installing the helper: version check on the dictionaries built
// into the executables, installation through the privileged runner, retry and cancel.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "agent/intake/HelperInstaller.h"
#include "core/helper/EmbeddedPlist.h"
#include "core/helper/HelperClient.h"
#include "core/log/Log.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

// The bundled helper's path inside the app bundle. Tests place it under the temporary root, next
// to the app path that installerFor hands the installer.
const fs::path kBundled = "/Applications/Lumivane.app/Contents/Library/LaunchServices/com.lv.uk.VaneHelper";

// A small ELF executable whose information dictionary says `version`.
void writeHelperWithVersion(const TempRoot& root, const fs::path& at, const std::string& version) {
  const auto plistFile = root / "/info.plist";
  // The dictionary goes to a file first, because objcopy copies /bin/true and adds that file as
  // the .lv_info_plist section. The result is a runnable executable that carries its version.
  lv::plist::writeFileAtomically(plistFile, {{"CFBundleIdentifier", "com.lv.uk.VaneHelper"},
                                             {"CFBundleVersion", version}});
  const auto target = root / at.string();
  fs::create_directories(target.parent_path());
  fs::remove(target);
  lv::PosixProcessRunner runner;
  auto r = runner.run("objcopy", {"--add-section", ".lv_info_plist=" + plistFile.string(), "/bin/true", target.string()});
  // An ASSERT in a void helper leaves only this helper on failure, so the calling test goes on
  // with whatever was written.
  ASSERT_EQ(r.exitStatus, 0);
}

// Swaps the process logger for one that writes into out_, and puts the previous logger back on
// destruction. Because the destructor body runs before out_ is destroyed, the sink never writes
// into a dead stream.
class CapturedLog {
 public:
  CapturedLog() : previous_(lv::log::logger()) {
    lv::log::setLogger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)));
  }
  ~CapturedLog() { lv::log::setLogger(previous_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Records each call as the tool followed by its arguments. It answers with results in order,
// repeating the last one once calls outnumber results: with two results, calls 1, 2 and 3 get
// results 0, 1 and 1. At least one result must be set before any call, or at() throws.
struct ScriptedRunner : lv::PrivilegedTaskRunner {
  std::vector<lv::PrivilegedResult> results;
  std::vector<std::vector<std::string>> calls;
  lv::PrivilegedResult runAsRoot(const std::string& tool, const std::vector<std::string>& args) override {
    std::vector<std::string> call = {tool};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    auto r = results.at(std::min(calls.size(), results.size()) - 1);
    return r;
  }
};

// Tests run as root: "authorising" is running the tool directly.
struct DirectRunner : lv::PrivilegedTaskRunner {
  // Authorization always counts as granted (0). A tool that could not be started reports -1 as its
  // status.
  lv::PrivilegedResult runAsRoot(const std::string& tool, const std::vector<std::string>& args) override {
    lv::PosixProcessRunner runner;
    auto r = runner.run(tool, args);
    return {0, r.started ? r.exitStatus : -1};
  }
};

// Paths are rooted at the temporary root with the console user fixed to "alice", and the app
// bundle lies under the same root.
lv::HelperInstaller installerFor(const TempRoot& root, std::shared_ptr<lv::PrivilegedTaskRunner> runner) {
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("alice"));
  return lv::HelperInstaller(paths, root / "/Applications/Lumivane.app", std::move(runner));
}

TEST(HelperInstaller, VersionComparisonDecidesTheUpgrade) {
  // Versions compare by numeric component, not as text. For 2.9 against 2.10, 9 < 10 makes the
  // installed helper older, so it is not current, although "2.9" sorts after "2.10" as a string.
  // An installed helper with no dictionary counts as current.
  struct Case {
    const char* installed;  // nullptr: no dictionary to read
    const char* bundled;
    bool current;
  } cases[] = {
      {"2.9", "2.10", false}, {"2.10", "2.9", true}, {"2.10", "2.10", true},
      {"1.0.9", "1.0.10", false}, {nullptr, "2.10", true},
  };
  for (const auto& c : cases) {
    TempRoot root;
    if (c.installed) {
      writeHelperWithVersion(root, "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", c.installed);
    } else {
      fs::create_directories(root / "/Library/PrivilegedHelperTools");
      fs::copy_file("/bin/true", root / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper");
    }
    // An empty job file is enough. The next test shows that without one the helper is never
    // current.
    root.write("/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist", "");
    writeHelperWithVersion(root, kBundled, c.bundled);
    auto installer = installerFor(root, std::make_shared<ScriptedRunner>());
    EXPECT_EQ(installer.blessHelperAvailable(), c.current) << (c.installed ? c.installed : "unreadable") << " vs " << c.bundled;
  }
}

// Equal versions alone are not enough: blessHelperAvailable turns true only once the job file
// exists, even an empty one.
TEST(HelperInstaller, MissingJobFileMeansReinstall) {
  TempRoot root;
  writeHelperWithVersion(root, "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", "3.0");
  writeHelperWithVersion(root, kBundled, "3.0");
  auto installer = installerFor(root, std::make_shared<ScriptedRunner>());
  EXPECT_FALSE(installer.blessHelperAvailable());
  root.write("/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist", "");
  EXPECT_TRUE(installer.blessHelperAvailable());
}

// Every attempt is cancelled. Button index 1 is Retry and 0 is Cancel, matching the order
// {"Cancel","Retry"}. That gives the first attempt, two retries and a cancel, which means three
// runner calls and three alerts. Cancelling still reports exit status 0, and the installer returns
// false.
TEST(HelperInstaller, RetryTwiceThenCancelEndsWithStatusZero) {
  TempRoot root;
  auto runner = std::make_shared<ScriptedRunner>();
  runner->results = {{lv::errAuthorizationCanceled, -1}};
  auto installer = installerFor(root, runner);
  std::vector<std::size_t> answers = {1, 1, 0};  // Retry, Retry, Cancel
  std::vector<lv::HelperPermissionAlert> shown;
  std::vector<int> exits;
  CapturedLog log;
  bool goesOn = installer.installHelperIfNeeded(
      [&](const lv::HelperPermissionAlert& a) -> std::optional<std::size_t> {
        shown.push_back(a);
        // A fourth alert would make at() throw, so the count of alerts is bounded here as well as
        // by the checks below.
        return answers.at(shown.size() - 1);
      },
      [&](int status) { exits.push_back(status); });
  EXPECT_FALSE(goesOn);
  EXPECT_EQ(runner->calls.size(), 3u);
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Cancel", "Retry"}));
  EXPECT_EQ(shown[0].messageText, "We need your permission to continue");
  const std::string text = log.text();
  auto first = text.find("Failed to bless helper. Error: ");
  EXPECT_NE(first, std::string::npos);
  // The bless failure is logged exactly once, even though each of the three attempts logs the
  // authorization error code.
  EXPECT_EQ(text.find("Failed to bless helper. Error: ", first + 1), std::string::npos);
  EXPECT_NE(text.find("Failed to create AuthorizationRef. Error code: -60006"), std::string::npos);
}

// The agent process's own exit status is AgentLifecycle.HelperStepEndsTheProcessWithStatusZero's.
TEST(HelperInstaller, SuccessfulFirstAttemptShowsNoAlertAndAsksForTheExit) {
  TempRoot root;
  auto runner = std::make_shared<ScriptedRunner>();
  // Authorization 0 with tool status 0: the first attempt succeeds, so no alert is shown. The
  // installer still asks for exit status 0 and returns false.
  runner->results = {{0, 0}};
  auto installer = installerFor(root, runner);
  int alerts = 0;
  std::vector<int> exits;
  EXPECT_FALSE(installer.installHelperIfNeeded([&](const auto&) { ++alerts; return std::optional<std::size_t>(1); },
                                               [&](int s) { exits.push_back(s); }));
  EXPECT_EQ(alerts, 0);
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_EQ(runner->calls.size(), 1u);
  // The bundled helper is run with --bless and the temporary root, so it installs under that root.
  EXPECT_EQ(runner->calls[0], (std::vector<std::string>{(root / kBundled.string()).string(), "--bless", "--root",
                                                        root.path().string()}));
}

TEST(HelperInstaller, BlessingInstallsExecutableJobAndUnits) {
  TempRoot root;
  fs::create_directories((root / kBundled.string()).parent_path());
  // The real built helper is used, so its own embedded dictionary and bless logic are exercised.
  fs::copy_file(lv::test::builtProgram("src/helper/com.lv.uk.VaneHelper"), root / kBundled.string());
  const auto record = root / "/systemctl-calls";
  const auto systemctl = root.write("/fake-systemctl", "#!/bin/sh\necho \"$@\" >> " + record.string() + "\n");
  fs::permissions(systemctl, fs::perms::owner_all);
  ::setenv("LUMIVANE_SYSTEMCTL", systemctl.c_str(), 1);
  auto installer = installerFor(root, std::make_shared<DirectRunner>());
  std::optional<std::string> error;
  bool blessed = installer.blessHelperWithLabel("com.lv.uk.VaneHelper", error);
  ::unsetenv("LUMIVANE_SYSTEMCTL");
  ASSERT_TRUE(blessed) << error.value_or("");
  EXPECT_TRUE(installer.blessHelperAvailable());

  auto job = lv::plist::readFile(root / "/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist");
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)["Label"], "com.lv.uk.VaneHelper");
  EXPECT_EQ((*job)["MachServices"], nlohmann::json({{"com.lv.uk.VaneHelper", true}}));
  EXPECT_EQ((*job)["Program"], "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper");
  EXPECT_NE(root.read("/etc/systemd/system/com.lv.uk.VaneHelper.socket").find("ListenStream=/var/run/com.lv.uk.VaneHelper.sock"),
            std::string::npos);
  EXPECT_NE(root.read("/etc/systemd/system/com.lv.uk.VaneHelper.service").find("ExecStart=/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper"),
            std::string::npos);
  // systemctl was called exactly once, with the root and an enable of the socket unit.
  EXPECT_EQ(root.read("/systemctl-calls"), "--root=" + root.path().string() + " enable com.lv.uk.VaneHelper.socket\n");
  auto info = lv::readEmbeddedPlist(root / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", lv::kInfoPlistSection);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["CFBundleIdentifier"], "com.lv.uk.VaneHelper");
  EXPECT_EQ((*info)["SMAuthorizedClients"].size(), 1u);
}

TEST(HelperInstaller, PkexecOutcomesMapToAuthorizationStatuses) {
  TempRoot root;
  struct Case {
    std::string script;
    std::int32_t authorization;
    int tool;
  } cases[] = {
      {"exit 126", lv::errAuthorizationCanceled, -1},
      {"exit 127", lv::errAuthorizationDenied, -1},
      {"exec \"$@\"", 0, 0},
  };
  for (const auto& c : cases) {
    // The same script path is overwritten on each case.
    auto pkexec = root.write("/pkexec", "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(pkexec, fs::perms::owner_all);
    ::setenv("LUMIVANE_PKEXEC", pkexec.c_str(), 1);
    auto r = lv::PkexecTaskRunner().runAsRoot("/bin/true", {});
    EXPECT_EQ(r.authorizationStatus, c.authorization) << c.script;
    EXPECT_EQ(r.toolStatus, c.tool) << c.script;
  }
  ::setenv("LUMIVANE_PKEXEC", (root / "/missing").c_str(), 1);
  EXPECT_EQ(lv::PkexecTaskRunner().runAsRoot("/bin/true", {}).authorizationStatus, lv::errAuthorizationInternal);
  ::unsetenv("LUMIVANE_PKEXEC");
}

TEST(HelperInstaller, NoCurrentHelperMeansNoConnection) {
  TempRoot root;
  auto installer = installerFor(root, std::make_shared<ScriptedRunner>());
  // Nothing is installed under this root, so connectHelper finds no current helper and leaves the
  // manager unconnected.
  lv::Jobblessamanager manager;
  installer.connectHelper(manager);
  EXPECT_FALSE(manager.hasConnection());
  // The sentinel 4 shows that a failed send leaves retval untouched.
  std::int64_t retval = 4;
  EXPECT_FALSE(manager.sendSudoCommand("true", retval));
  EXPECT_EQ(retval, 4);
}

}  // namespace
