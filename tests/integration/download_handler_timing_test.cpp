// The helper's download handlers in this process on a manual clock: the installer's result
// is logged first, and "installCompleted" follows 2.0 s of clock time later. The image is
// served by hubsim and installed with the stand-ins under a temporary root.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "helper/ExternalDownloadsHelper.h"
#include "helper/TPCDownloadsHelper.h"
#include "platform/ConsoleUser.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/Hubsim.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each line logged, with the clock's time when it was.
class TimedLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Keeps a reference, so the clock has to outlive the sink; the fixture declares clock before
  // lines, which makes it so.
  explicit TimedLines(const ManualClock& clock) : clock_(clock) {}
  // The time of the first line holding `fragment`, and its place among all lines.
  std::optional<std::pair<Clock::TimePoint, std::size_t>> find(const std::string& fragment) {
    // sink_it_ runs with the base sink's mutex_ held, so reading the lines takes the same lock;
    // the returned index lets tests compare the order of lines.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].second.find(fragment) != std::string::npos) return std::pair(lines_[i].first, i);
    return std::nullopt;
  }

 protected:
  // Stamps each line with the manual clock's time when it is logged and keeps only the message
  // text, without formatting.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(clock_.now(), std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  const ManualClock& clock_;
  std::vector<std::pair<Clock::TimePoint, std::string>> lines_;
};

class DownloadHandlerTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    const passwd* nobody = ::getpwnam("nobody");
    // The helper switches to the console user "nobody", so the test is skipped unless it runs as
    // root and that user exists.
    if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    ::setenv("LUMIVANE_HDIUTIL_TOOL", test::builtProgram("tools/standins/hdiutil").c_str(), 1);
    ::setenv("LUMIVANE_INSTALLER_TOOL", test::builtProgram("tools/standins/installer").c_str(), 1);
    ::setenv("LUMIVANE_ROOT", root.path().c_str(), 1);
    // The console user is fixed as "nobody", and all paths are resolved under the temporary root.
    paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>("nobody"));
    // The agent's folder for the status file, as the agent makes it.
    const auto folder = test::userTemporaryFolder(root, "nobody");
    ASSERT_TRUE(folder);
    statusFile = (*folder / "lv-status.plist").string();
    fs::create_directories(root / "/Applications");
    hubsim = std::make_unique<test::Hubsim>(work / "/hubsim", false);
    fs::create_directories(hubsim->stateDir() / "files");
    // The bundle identifier matches the one the TPC test passes to downloadAndInstall.
    root.write("/volume/Client.app/Contents/Info.plist",
               *plist::toXml({{"CFBundleIdentifier", "com.vmware.horizon"}, {"CFBundleExecutable", "run"}}));
    root.write("/volume/Client.app/Contents/MacOS/run", "client");
    PosixProcessRunner runner;
    // The image is made in hubsim's files folder, so it is served at url()/files/client.dmg.
    const auto made = runner.run(test::builtProgram("tools/standins/hdiutil").string(),
                                 {"create", "-srcfolder", (root / "/volume").string(),
                                  (hubsim->stateDir() / "files/client.dmg").string()});
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    // Added last so that TearDown can recognise it and remove only this sink.
    lv::log::logger()->sinks().push_back(lines);
  }
  void TearDown() override {
    auto& sinks = lv::log::logger()->sinks();
    if (!sinks.empty() && sinks.back() == lines) sinks.pop_back();
    for (const char* name : {"LUMIVANE_HDIUTIL_TOOL", "LUMIVANE_INSTALLER_TOOL", "LUMIVANE_ROOT"}) ::unsetenv(name);
  }

  // The helper gets the fixture's shared manual clock, so every time it waits is measured on the
  // clock that TimedLines stamps.
  DownloadsEnvironment environment() { return {paths, std::make_shared<PosixProcessRunner>(), clock}; }
  // Returns "" when the status file is missing or unreadable.
  std::string status() const { return plist::readFile(statusFile).value_or(nlohmann::json::object()).value("status", ""); }

  test::TempRoot root, work;
  std::shared_ptr<Paths> paths;
  std::string statusFile;
  std::unique_ptr<test::Hubsim> hubsim;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  test::LogCapture capture;
  // Members are built in declaration order, so clock already exists when this sink takes a
  // reference to it.
  std::shared_ptr<TimedLines> lines = std::make_shared<TimedLines>(*clock);
};

TEST_F(DownloadHandlerTiming, ClientInstallerResultIsLoggedAndInstallCompletedFollowsTwoSecondsLater) {
  const auto start = clock->now();
  TPCDownloadsHelper(environment()).downloadAndInstall(hubsim->url() + "/files/client.dmg", "com.vmware.horizon",
                                                       statusFile);
  EXPECT_EQ(status(), "installCompleted");
  EXPECT_TRUE(fs::exists(root / "/Applications/Client.app/Contents/MacOS/run"));
  const auto success = lines->find("onDeploySuccess");
  const auto result = lines->find("Installation Result: 1");
  const auto completed = lines->find("Status : {\"status\":\"installCompleted\"}");
  ASSERT_TRUE(success && result && completed) << capture.text();
  EXPECT_LT(success->second, result->second);
  EXPECT_LT(result->second, completed->second);
  // The same time as start means no clock time passed between the start and the installer's
  // result.
  EXPECT_EQ(result->first, start) << "the result is logged as the installer returns";
  EXPECT_EQ(completed->first - result->first, 2000ms);
  // The whole run took 2000 ms of clock time, so the 2.0 s wait is the only one.
  EXPECT_EQ(clock->now() - start, 2000ms);
}

TEST_F(DownloadHandlerTiming, ApplicationInstallCompletedFollowsTheInstallerBy2Seconds) {
  const auto start = clock->now();
  ExternalDownloadsHelper(environment()).startExternalDownload(hubsim->url() + "/files/client.dmg", "Client",
                                                               statusFile);
  EXPECT_EQ(status(), "installCompleted");
  const auto downloaded = lines->find("Status : {\"status\":\"downloadCompleted\"}");
  const auto completed = lines->find("Status : {\"status\":\"installCompleted\"}");
  ASSERT_TRUE(downloaded && completed) << capture.text();
  // The deploy request waits 0.1 s before it removes the image and reports success.
  EXPECT_EQ(downloaded->first, start);
  // 2100 ms is the 2.0 s wait plus the 0.1 s wait of the deploy request.
  EXPECT_EQ(completed->first - start, 2100ms);
}

// The installation phase of a licensed image begins with "downloadCompleted", written
// before the conversion starts.
TEST_F(DownloadHandlerTiming, LicensedInstallWritesDownloadCompletedBeforeItConverts) {
  root.write("/licence.txt", "Terms.\n");
  PosixProcessRunner runner;
  const auto made = runner.run(test::builtProgram("tools/standins/hdiutil").string(),
                               {"create", "-srcfolder", (root / "/volume").string(), "-license",
                                (root / "/licence.txt").string(), (hubsim->stateDir() / "files/Licensed.dmg").string()});
  ASSERT_EQ(made.exitStatus, 0) << made.output;
  ExternalDownloadsHelper(environment()).startExternalDownload(hubsim->url() + "/files/Licensed.dmg", "Client",
                                                               statusFile);
  // The first run stops at the license and records reason "eula"; nothing has been converted yet.
  ASSERT_EQ(plist::readFile(statusFile).value_or(nlohmann::json::object()).value("reason", ""), "eula")
      << capture.text();
  const auto before = lines->find("Converting the licensed dmg");
  ASSERT_FALSE(before);
  // A second call on the same status file performs the licensed install.
  ExternalDownloadsHelper(environment()).installLicensedDmg(statusFile, "Client");
  EXPECT_EQ(status(), "installCompleted");
  const auto converting = lines->find("Converting the licensed dmg");
  ASSERT_TRUE(converting) << capture.text();
  // The last "downloadCompleted" before the conversion is the licensed install's own.
  const std::string text = capture.text();
  const auto conversion = text.find("Converting the licensed dmg");
  // rfind from the conversion's position finds the last "downloadCompleted" before it; being after
  // the failed attach line, it cannot be the first run's.
  const auto downloadCompleted = text.rfind("Status : {\"status\":\"downloadCompleted\"}", conversion);
  const auto eulaShown = text.find("Failed to attach Application's disk image");
  ASSERT_NE(downloadCompleted, std::string::npos);
  EXPECT_GT(downloadCompleted, eulaShown);
  EXPECT_TRUE(fs::exists(root / "/Applications/Client.app/Contents/MacOS/run"));
}

}  // namespace
}  // namespace lv::helper
