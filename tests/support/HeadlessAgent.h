#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/AppDelegate.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/HelperProcess.h"
#include "support/Hubsim.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace lv::test {

// The agent's application delegate in this process with the headless front end, on a run
// loop whose manual clock the test moves, beside a real helper process (as root, with the
// stand-in tools for disk images, packages, Jamf and open) and a real hubsim, all under a
// temporary root. Whatever the agent waits for on its clock (2 s polls, the hourly timer,
// the Jamf waits) happens only when the test moves the clock; the helper and hubsim work
// in real time. The tools record what they were asked in files under the root.
class HeadlessAgent {
 public:
  static constexpr const char* kInstitution = "demo-university";
  struct Options {
    // More settings for the helper and the agent (both read them from the environment).
    std::map<std::string, std::string> environment;
    // Written into the user's configuration before the start, so the start caches the
    // institution's versioning response.
    bool institutionConfigured = true;
    // "nobody" where the helper writes status files: it writes them for a real account only.
    std::string consoleUser = "student";
    // False: the test prepares the machine and the Hub first, then calls start().
    bool startNow = true;
  };
  explicit HeadlessAgent(Options options);
  HeadlessAgent() : HeadlessAgent(Options{}) {}
  ~HeadlessAgent();
  HeadlessAgent(const HeadlessAgent&) = delete;
  HeadlessAgent& operator=(const HeadlessAgent&) = delete;

  // The admin configuration's "behavior" section, before start().
  void setBehavior(const std::string& key, const std::string& value);
  // applicationWillFinishLaunching, then the start's Hub work and whatever it queued.
  void start();

  AppDelegate& app() { return *app_; }
  ComService& comService() { return *app_->context().comService; }
  const TempRoot& root() const { return root_; }
  Hubsim& hub() const { return *hub_; }
  HelperProcess& helper() { return *helper_; }
  ManualClock& clock() { return *clock_; }
  RunLoop& loop() { return loop_; }
  LogCapture& log() { return *log_; }

  // Runs `work` on the agent's background queue; it counts as finished once it returned.
  void inBackground(std::function<void(AppDelegate&)> work);
  bool backgroundFinished() const { return *finished_; }
  // Runs the main queue's due tasks.
  void runMain() { loop_.runPending(); }
  // Runs background work and main-queue tasks until both are idle (background work must
  // not wait on the clock).
  void settle();
  // Moves the clock on, running each main-queue task as it falls due, then settles.
  void advance(Clock::Duration by);
  // Advances the clock in 2 s steps (the agent's polls) while the helper works in real
  // time, until `done` holds or `deadline` of real time has passed; false then.
  bool advanceUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60));
  // Steps the clock by `step` whenever `threads` threads wait on it, running the main
  // queue after each step, until `done` holds or `limit` of clock time has passed.
  // `beforeStep` sees the time passed so far. False when the limit was reached first.
  bool stepClock(const std::function<bool()>& done, std::chrono::milliseconds limit,
                 std::chrono::milliseconds step = std::chrono::seconds(1), std::size_t threads = 1,
                 const std::function<void(std::chrono::milliseconds)>& beforeStep = {});
  // Runs the main queue until the state has been entered at or after line `from`, waiting
  // (bounded, in real time) for the background work that leads to it.
  bool waitForState(const std::string& name, std::size_t from = 0);
  // The same for any condition (a log line, say) that work off the main thread brings about.
  bool waitFor(const std::function<bool()>& condition);
  // Runs the main queue's delayed tasks for `d` of clock time.
  void advanceMain(std::chrono::milliseconds d) { loop_.advanceAndRun(*clock_, d); }
  // Ends the agent as quitting does (the log stays); the test then checks what is left.
  void quit();

  // What the headless front end printed since `from` (a line index).
  std::size_t lineCount() const;
  std::vector<nlohmann::json> lines(std::size_t from = 0) const;
  std::vector<std::string> states(std::size_t from = 0) const;
  std::vector<nlohmann::json> modelValues(const std::string& member, std::size_t from = 0) const;
  std::optional<nlohmann::json> lastModelValue(const std::string& member, std::size_t from = 0) const;
  bool windowOnScreen() const;
  bool entered(const std::string& state) const;
  // The items of the last menu the front end showed.
  std::vector<std::string> menuTitles() const;
  // Everything the agent logged, from its log files ("log()" holds only what came after
  // the start, in a form a test may clear).
  std::string agentLog() const;
  // The status file the helper writes for the agent's installations.
  std::filesystem::path statusFile() const;

  // An application bundle under "/Applications" whose program appends "started" to
  // `marker` when it runs.
  std::filesystem::path installApp(const std::string& name, const std::string& bundleId,
                                   const std::filesystem::path& marker) const;
  // The lines of a file the tools write, waiting (bounded, in real time) for `count` lines:
  // detached programs write them in their own time.
  std::vector<std::string> recordedLines(const std::filesystem::path& file, std::size_t count) const;
  // The Jamf tool's calls (arguments) and the URLs and files the open tool was given.
  std::filesystem::path jamfRecord() const { return root_ / "/records/jamf"; }
  std::filesystem::path openRecord() const { return root_ / "/records/open"; }
  std::vector<std::string> openedUrls() const;

 private:
  static std::map<std::string, std::string> settings(const TempRoot& root, const Options& options);
  std::filesystem::path home() const { return root_ / ("/Users/" + consoleUser_); }

  std::string consoleUser_;
  TempRoot root_;
  TempRoot work_;  // hubsim's state, outside the agent's world
  std::map<std::string, std::string> previousSettings_;
  std::unique_ptr<Hubsim> hub_;
  std::unique_ptr<HelperProcess> helper_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  RunLoop loop_{clock_};
  std::ostringstream out_;
  HeadlessFrontEnd frontEnd_{out_, loop_};
  std::shared_ptr<spdlog::logger> previousLogger_;
  std::unique_ptr<AppDelegate> app_;
  std::unique_ptr<LogCapture> log_;
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace lv::test
