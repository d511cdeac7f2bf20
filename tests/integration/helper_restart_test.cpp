// The real helper killed at each phase of a job and started again: the new helper ends its
// predecessor's unfinished job ("installFailed", partial files removed, its volume detached,
// an interrupted installation undone), the tools the killed helper ran (a job's or a Jamf
// run's) went with it, and the agent's watch sees the job gone. A job that throws still ends
// with a final status.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/helper/HelperClient.h"
#include "core/install/JobWatch.h"
#include "helper/DownloadCommands.h"
#include "helper/HelperDownloads.h"
#include "platform/ConsoleUser.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/HelperProcess.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using nlohmann::json;
using lv::test::HelperProcess;
using lv::test::Hubsim;
using lv::test::TempRoot;

namespace {

constexpr char kUser[] = "nobody";

// Bounded waits on what another process does (never on a timer of ours).
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class HelperRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* entry = ::getpwnam(kUser);
    if (::geteuid() != 0 || entry == nullptr) GTEST_SKIP() << "needs root and the user " << kUser;
    const auto folder = lv::test::userTemporaryFolder(root, kUser);
    ASSERT_TRUE(folder);
    statusFolder = *folder;
    fs::create_directories(root / "/Applications");
    hubsim = std::make_unique<Hubsim>(root / "/hubsim", false);
    // hdiutil behind a wrapper that notes its pid and, for a verb named in a file, waits
    // (in short sleeps, so nothing of it outlives a kill for long) before it goes on
    // ("slow-VERB"), or after the verb has done its work and before it answers
    // ("slow-after-VERB").
    const std::string tool = lv::test::builtProgram("tools/standins/hdiutil").string();
    const std::string flags = root.path().string();
    const std::string waiting = "touch '" + (root / "/tool.waiting").string() +
                                "'; i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
    const std::string wrapper = "#!/bin/sh\necho $$ > '" + (root / "/tool.pid").string() + "'\n" +
                                "if [ -e '" + flags + "/slow-after-'\"$1\" ]; then\n  out=$('" + tool +
                                "' \"$@\"); rc=$?\n  " + waiting + "  printf '%s' \"$out\"; exit $rc\nfi\n" +
                                "if [ -e '" + flags + "/slow-'\"$1\" ]; then\n  " + waiting + "fi\nexec '" + tool +
                                "' \"$@\"\n";
    fs::permissions(root.write("/hdiutil-wrapper", wrapper), fs::perms::owner_all);
    helper = std::make_unique<HelperProcess>(
        root, std::map<std::string, std::string>{
                  {"LUMIVANE_CONSOLE_USER", kUser},
                  {"LUMIVANE_HDIUTIL_TOOL", (root / "/hdiutil-wrapper").string()},
                  {"LUMIVANE_INSTALLER_TOOL", lv::test::builtProgram("tools/standins/installer").string()}});
    agent.createConnection(helper->socket().string(), helper->servedRoot());
  }

  fs::path statusPath() const { return statusFolder / "lv-status.plist"; }
  fs::path downloads() const { return root / "/var/root/Library/Caches/com.lv.uk.VaneHelper/Downloads"; }
  std::string url(const std::string& name) const { return hubsim->url() + "/files/" + name; }
  json status() const { return lv::plist::readFile(statusPath()).value_or(json::object()); }
  std::string statusValue() const { return status().value("status", ""); }

  // What the agent does: the record first, then the command.
  void deploy(const std::string& file, const std::string& app) {
    ASSERT_TRUE(lv::plist::writeFileAtomically(statusPath(), {{"status", "initiated"}, {"deployment", app}}));
    const passwd* entry = ::getpwnam(kUser);
    ASSERT_EQ(::chown(statusPath().c_str(), entry->pw_uid, entry->pw_gid), 0);
    const json command = {
        {"command", "external_download"}, {"fileUrl", url(file)}, {"appName", app}, {"statusFile", statusPath()}};
    ASSERT_EQ(agent.deliver(command.dump()).kind, lv::HelperChannel::Delivery::Kind::NoReply);
  }

  std::string jobState() {
    const json command = {{"command", "job_state"}, {"statusFile", statusPath()}};
    return agent.deliver(command.dump()).reply.value_or("(unreachable)");
  }

  std::size_t partials() const {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(downloads(), ec), end; !ec && it != end; it.increment(ec))
      count += it->path().filename().string().rfind(".download-", 0) == 0;
    return count;
  }

  void serveImage(const std::string& name, const std::string& app) {
    const std::string base = "/volume/" + app + ".app/Contents/";
    root.write(base + "Info.plist", *lv::plist::toXml({{"CFBundleIdentifier", "com.example.app"}}));
    root.write(base + "MacOS/run", "new");
    lv::PosixProcessRunner runner;
    lv::ProcessOptions options;
    options.extraEnvironment = {{"LUMIVANE_ROOT", root.path().string()}};
    const auto made = runner.run(lv::test::builtProgram("tools/standins/hdiutil").string(),
                                 {"create", "-srcfolder", (root / "/volume").string(), "-volname", "Fixture",
                                  (hubsim->stateDir() / "files" / name).string()},
                                 options);
    ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  }

  // Deploys the fixture image with the hdiutil verb named by `flag` held ("slow-attach",
  // "slow-after-attach", ...); returns once the tool waits there.
  void deployHoldingTool(const std::string& flag) {
    serveImage("Fixture.dmg", "Fixture");
    root.write("/" + flag, "");
    deploy("Fixture.dmg", "Fixture");
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "/tool.waiting"); })) << helper->log();
  }

  // The helper is killed, then started again; what the agent's watch sees in between.
  void killAndRestart() {
    const std::string job = status().value("job", "");
    helper->kill();
    lv::JobWatch watch(&agent, std::make_shared<lv::ManualClock>(), statusPath().string());
    EXPECT_EQ(watch.check(statusValue()), lv::JobWatch::Verdict::Unreachable);
    helper->start();
    EXPECT_EQ(watch.check(statusValue()), lv::JobWatch::Verdict::Gone);
    const json after = status();
    EXPECT_EQ(after.value("status", ""), "installFailed") << after.dump() << "\n" << helper->log();
    EXPECT_EQ(after.value("job", ""), job);
    EXPECT_EQ(after.value("deployment", ""), "Fixture");
    EXPECT_EQ(jobState(), "none");
  }

  TempRoot root;
  fs::path statusFolder;
  std::unique_ptr<Hubsim> hubsim;
  std::unique_ptr<HelperProcess> helper;
  lv::Jobblessamanager agent{std::make_shared<lv::ManualClock>()};
};

TEST_F(HelperRestart, KilledDuringTheDownload) {
  root.write("/hubsim/files/big.dmg", std::string(4 << 20, 'x'));
  hubsim->fault("download", {"slow-ms=50"});
  deploy("big.dmg", "Fixture");
  ASSERT_TRUE(eventually([&] { return partials() == 1; })) << helper->log();
  EXPECT_EQ(jobState(), "running");
  // The helper took the record over: it names the job and the deployment.
  EXPECT_EQ(statusValue(), "initiated");
  EXPECT_FALSE(status().value("job", "").empty());
  killAndRestart();
  EXPECT_EQ(partials(), 0u);
}

TEST_F(HelperRestart, KilledWhileAToolRunsTakesTheToolAlong) {
  deployHoldingTool("slow-attach");
  if (HasFatalFailure()) return;
  EXPECT_EQ(statusValue(), "downloadCompleted");
  const pid_t tool = std::stoi(root.read("/tool.pid"));
  killAndRestart();
  EXPECT_TRUE(eventually([&] { return processGone(tool); }, std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(root / "/Applications/Fixture.app"));
}

TEST_F(HelperRestart, AVolumeLeftAttachedIsDetachedAtTheNextStart) {
  deployHoldingTool("slow-detach");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::exists(root / "/Volumes/Fixture"));
  // The bundle was already put in place whole.
  EXPECT_EQ(root.read("/Applications/Fixture.app/Contents/MacOS/run"), "new");
  fs::remove(root / "/slow-detach");
  killAndRestart();
  EXPECT_FALSE(fs::exists(root / "/Volumes/Fixture")) << helper->log();
}

// Killed after the volume was attached but before the helper heard of it: the next start
// finds it by the image the job was attaching.
TEST_F(HelperRestart, AVolumeAttachedUnrecordedIsDetachedAtTheNextStart) {
  deployHoldingTool("slow-after-attach");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::exists(root / "/Volumes/Fixture"));
  fs::remove(root / "/slow-after-attach");
  killAndRestart();
  EXPECT_FALSE(fs::exists(root / "/Volumes/Fixture")) << helper->log();
}

// What installAppFile leaves when it is killed: the new bundle under its temporary name,
// and (between its two renames) the old bundle set aside with no bundle in its place.
TEST_F(HelperRestart, AnInterruptedInstallationIsUndoneAtTheNextStart) {
  helper->kill();
  root.write("/Applications/.lv-installing-0123abcd/Contents/MacOS/run", "half");
  root.write("/Applications/.lv-replaced-89abcdef-Old.app/Contents/MacOS/run", "old");
  root.write("/Applications/.lv-replaced-01234567-Kept.app/Contents/MacOS/run", "older");
  root.write("/Applications/Kept.app/Contents/MacOS/run", "current");
  helper->start();
  // Its first answer comes after its start-up work.
  EXPECT_EQ(jobState(), "none");
  EXPECT_FALSE(fs::exists(root / "/Applications/.lv-installing-0123abcd"));
  EXPECT_EQ(root.read("/Applications/Old.app/Contents/MacOS/run"), "old");
  EXPECT_EQ(root.read("/Applications/Kept.app/Contents/MacOS/run"), "current");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "/Applications")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kept.app", "Old.app"}));
}

// A Jamf run is answered on the connection: the tool, started by the helper's own runner,
// must not go on as root once the helper is gone.
TEST(HelperTools, AJamfRunStillGoingWhenTheHelperIsKilledGoesWithIt) {
  TempRoot root;
  const auto tool = root.write("/jamf", "#!/bin/sh\necho $$ > '" + (root / "/jamf.pid").string() +
                                            "'\nexec sleep 120\n");
  fs::permissions(tool, fs::perms::owner_all);
  HelperProcess helper(root, {{"LUMIVANE_JAMF_TOOL", tool.string()}});
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket().string(), helper.servedRoot());
  std::thread asking([&] {
    std::int64_t retval = 0;
    manager.sendSudoCommand(R"({"command":"jamf_recon"})", retval);
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(root / "/jamf.pid") && !root.read("/jamf.pid").empty(); }))
      << helper.log();
  const pid_t pid = std::stoi(root.read("/jamf.pid"));
  EXPECT_FALSE(processGone(pid));
  helper.kill();
  asking.join();
  EXPECT_TRUE(eventually([&] { return processGone(pid); }, std::chrono::seconds(10)));
}

// A job that throws (here: its tool runner, while it converts a licensed image) still ends
// the agent's wait with a final status.
TEST(HelperJobs, AJobThatThrowsEndsWithAFinalStatus) {
  struct ThrowingRunner final : lv::ProcessRunner {
    lv::ProcessResult run(const std::string&, const std::vector<std::string>&, const lv::ProcessOptions&) override {
      throw std::runtime_error("the tool cannot be run");
    }
  };
  TempRoot root;
  const passwd* self = ::getpwuid(::geteuid());
  ASSERT_NE(self, nullptr);
  auto paths = std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>(self->pw_name));
  const auto statusFolder = paths->userTemporary();
  ASSERT_TRUE(statusFolder);
  const fs::path statusFile = *statusFolder / "lv-status.plist";
  lv::helper::DownloadCommands commands(paths, std::make_shared<ThrowingRunner>(), std::make_shared<lv::ManualClock>());
  const auto folder = lv::helper::helperDownloadFolder(*paths);
  ASSERT_TRUE(folder);
  const fs::path image = *folder / "Fixture.dmg";
  std::ofstream(image) << "image";
  ASSERT_TRUE(lv::plist::writeFileAtomically(statusFile, {{"status", "installFailed"},
                                                          {"reason", "eula"},
                                                          {"description", "You agree."},
                                                          {"filePath", image.string()}}));
  commands.installLicensedDmg(statusFile.string(), "Fixture");
  commands.waitUntilIdle();
  EXPECT_EQ(commands.jobState(statusFile.string()).reply, "none");
  const auto record = lv::plist::readFile(statusFile).value_or(json::object());
  EXPECT_EQ(record.value("status", ""), "installFailed") << record.dump();
  EXPECT_EQ(record.value("deployment", ""), "Fixture");
  EXPECT_FALSE(record.contains("description"));
}

}  // namespace
