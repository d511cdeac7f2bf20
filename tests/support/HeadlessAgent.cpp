/*
 * Runs the agent's application delegate in this test process against a real helper process and
 * hubsim under a temporary root, with a manual clock the test moves. The constructor lays out the
 * root's folders, starts hubsim, exports the settings to the environment (remembering the values
 * they replace), starts the helper so it inherits them, puts the helper's program and daemon file
 * in place, and calls start() unless told to wait. The stepping methods interleave draining the
 * background queue, running the main queue and moving the clock, each real-time wait bounded. The
 * query methods reparse the front end's JSON lines on every call. The destructor dumps output on
 * failure, tears down in order and restores the environment.
 */
#include "support/HeadlessAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/helper/HelperClient.h"
#include "core/helper/PrivilegedTaskRunner.h"
#include "platform/PropertyList.h"

namespace lv::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The real-time bound on stepClock's wait for waiting threads, on waitFor and on recordedLines,
// however far the manual clock has moved.
constexpr auto kRealDeadline = std::chrono::seconds(30);

}  // namespace

std::map<std::string, std::string> HeadlessAgent::settings(const TempRoot& root, const Options& options) {
  std::map<std::string, std::string> s = {
      {"LUMIVANE_CONSOLE_USER", options.consoleUser},
      {"LUMIVANE_HELPER_SOCKET", (root.path() / "helper.sock").string()},
      {"LUMIVANE_HDIUTIL_TOOL", builtProgram("tools/standins/hdiutil").string()},
      {"LUMIVANE_INSTALLER_TOOL", builtProgram("tools/standins/installer").string()},
      {"LUMIVANE_DEFAULTS_TOOL", builtProgram("tools/standins/defaults").string()},
      {"LUMIVANE_SYSTEM_PROFILER_TOOL", builtProgram("tools/standins/system_profiler").string()},
      {"LUMIVANE_JAMF_TOOL", builtProgram("tools/standins/jamf").string()},
      {"LUMIVANE_JAMF_RECORD", (root / "/records/jamf").string()},
      {"LUMIVANE_OPEN_TOOL", builtProgram("tools/standins/open").string()},
      {"LUMIVANE_OPEN_LOG", (root / "/records/open").string()},
  };
  // Options come last, so a key given there replaces the default of the same name.
  for (const auto& [k, v] : options.environment) s[k] = v;
  return s;
}

HeadlessAgent::HeadlessAgent(Options options) : consoleUser_(options.consoleUser) {
  for (const char* dir : {"/Library/PrivilegedHelperTools", "/Library/LaunchDaemons", "/Library/Preferences",
                          "/Applications", "/Library/Application Support", "/records"})
    fs::create_directories(root_ / dir);
  fs::create_directories(home() / "Library/Preferences");
  hub_ = std::make_unique<Hubsim>(work_.path() / "hubsim", false);
  auto env = settings(root_, options);
  // Set after settings(), so hubsim's URL wins even over a value of this key in
  // options.environment.
  env["LUMIVANE_CENTRAL_API_URL"] = hub_->url() + "/";
  // The helper inherits them; the agent reads them here.
  for (const auto& [k, v] : env) {
    // Recorded before overwriting; an unset variable is recorded as "", which the destructor turns
    // back into unsetenv.
    const char* old = std::getenv(k.c_str());
    previousSettings_[k] = old != nullptr ? old : "";
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Started only after the setenv loop, because the helper process takes its environment from this
  // process's environ.
  helper_ = std::make_unique<HelperProcess>(root_);
  // Installed and current, so the agent does not try to install it.
  fs::copy_file(builtProgram("src/helper/com.lv.uk.VaneHelper"),
                root_ / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", fs::copy_options::overwrite_existing);
  root_.write("/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist", "<plist/>\n");
  if (options.institutionConfigured) {
    EXPECT_TRUE(plist::writeFileAtomically(home() / "Library/Preferences/com.lumivane.user.plist",
                                           {{"institution-id", kInstitution}}));
  }
  if (options.startNow) start();
}

void HeadlessAgent::setBehavior(const std::string& key, const std::string& value) {
  const fs::path file = root_ / "/Library/Preferences/com.lumivane.admin.plist";
  json admin = plist::readFile(file).value_or(json::object());
  admin["behavior"][key] = value;
  EXPECT_TRUE(plist::writeFileAtomically(file, admin));
}

void HeadlessAgent::start() {
  auto paths = std::make_shared<Paths>(root_.path(), std::make_shared<FixedConsoleUser>(consoleUser_));
  AgentEnvironment environment;
  environment.paths = paths;
  environment.clock = clock_;
  environment.mainQueue = &loop_;
  environment.frontEnd = &frontEnd_;
  environment.bundlePath = builtProgram("bundles/Lumivane.app");
  environment.privilegedRunner = std::make_shared<PkexecTaskRunner>();
  environment.workspace = std::make_shared<LinuxWorkspace>(paths);
  // The process-wide connection: the hardware facts, measured once per process, keep it.
  environment.helper = &Jobblessamanager::sharedManager();
  environment.exitProcess = [](int status) { ADD_FAILURE() << "the agent wanted to exit with " << status; };
  environment.stopRunLoop = [] {};
  environment.openUrl = [](const std::string&) {};
  // Kept so the destructor can put the logger back once the agent is gone.
  previousLogger_ = lv::log::logger();
  app_ = std::make_unique<AppDelegate>(std::move(environment));
  // A start that reports failure throws, so the constructor (with startNow) fails rather than
  // leaving a half-started agent.
  if (!app_->applicationWillFinishLaunching()) throw std::runtime_error("the agent did not start");
  // The agent's log files keep every line; the capture holds what follows the start.
  log_ = std::make_unique<LogCapture>(spdlog::level::info, LogCapture::Previous::KeptToo);
  // The start's Hub work runs on the background queue.
  settle();
}

// On a failed test the front end's output and both logs go to standard error before anything is
// torn down.
HeadlessAgent::~HeadlessAgent() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "---- agent output ----\n" << out_.str() << "---- agent log ----\n"
              << agentLog() << "---- helper log ----\n"
              << (helper_ ? helper_->log() : std::string()) << '\n';
  }
  // The capture and the agent go first, then the previous logger is restored, then the helper and
  // hubsim the agent talked to, and last the environment.
  log_.reset();
  app_.reset();
  if (previousLogger_) lv::log::setLogger(previousLogger_);
  helper_.reset();
  hub_.reset();
  for (const auto& [k, v] : previousSettings_) {
    // An empty recorded value stands for a variable that was not set before.
    if (v.empty()) ::unsetenv(k.c_str());
    else ::setenv(k.c_str(), v.c_str(), 1);
  }
}

// Each call replaces finished_, so backgroundFinished() reports only the work of the most recent
// call.
void HeadlessAgent::inBackground(std::function<void(AppDelegate&)> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  finished_ = finished;
  app_->executor().executeInBackground(
      [this, work = std::move(work), finished] {
        work(*app_);
        *finished = true;
      },
      false);
}

// Returns only after a pass in which the background queue was drained twice and no main-queue task
// ran in between; a main task that queues background work sends the loop round again.
void HeadlessAgent::settle() {
  for (;;) {
    app_->backgroundQueue().drain();
    if (loop_.runPending() > 0) continue;
    app_->backgroundQueue().drain();
    if (loop_.runPending() == 0) return;
  }
}

// Settles first so work already due runs at the current time before the clock moves.
void HeadlessAgent::advance(Clock::Duration by) {
  settle();
  const auto end = clock_->now() + by;
  // Step to each due task so that background work started by one is done before the next.
  while (clock_->now() < end) {
    // Steps of at most 500 ms: by = 1200 ms moves 500, 500, then 200, settling after each so one
    // task's background work ends before the next task falls due.
    loop_.advanceAndRun(*clock_, std::min<Clock::Duration>(std::chrono::milliseconds(500),
                                                           std::chrono::duration_cast<Clock::Duration>(end - clock_->now())));
    settle();
  }
}

// The deadline is real time; done() is checked after each 2 s clock step, so a condition already
// true returns at once after settling.
bool HeadlessAgent::advanceUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  settle();
  while (!done()) {
    // Checked before a step, so the last step can start just before the deadline and finish after
    // it.
    if (std::chrono::steady_clock::now() > end) return false;
    // The helper and the tools it runs take real time; the agent's polls take clock time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    advance(std::chrono::milliseconds(2000));
  }
  return true;
}

bool HeadlessAgent::stepClock(const std::function<bool()>& done, std::chrono::milliseconds limit,
                               std::chrono::milliseconds step, std::size_t threads,
                               const std::function<void(std::chrono::milliseconds)>& beforeStep) {
  // Clock time this call has moved, compared with limit and handed to beforeStep.
  std::chrono::milliseconds passed{0};
  for (;;) {
    // The threads have done what they do at this time once they wait on the clock again.
    const auto end = std::chrono::steady_clock::now() + kRealDeadline;
    for (;;) {
      loop_.runPending();
      if (done()) return true;
      // Only once enough threads block on the clock is it moved; moving earlier could skip a wait
      // a thread has yet to start.
      if (clock_->waitingThreads() >= threads) break;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no thread waits on the clock after " << passed.count() << " ms";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // done() is checked before the limit: with limit 3 s and step 1 s the clock moves three times
    // and done() is tried at 0, 1, 2 and 3 s before false is returned.
    if (passed >= limit) return false;
    if (beforeStep) beforeStep(passed);
    clock_->advance(step);
    passed += step;
  }
}

// Polls every millisecond of real time, running the main queue first so tasks posted from other
// threads can bring the condition about.
bool HeadlessAgent::waitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kRealDeadline;
  for (;;) {
    loop_.runPending();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool HeadlessAgent::waitForState(const std::string& name, std::size_t from) {
  // Reparses the output on each poll, so a state entered at or after line `from` is found however
  // it was reached.
  return waitFor([&] {
    const auto entered = states(from);
    return std::find(entered.begin(), entered.end(), name) != entered.end();
  });
}

// Only the agent goes; the log capture, helper and hubsim stay for the test's checks, and the
// destructor's reset of app_ then does nothing.
void HeadlessAgent::quit() { app_.reset(); }

std::size_t HeadlessAgent::lineCount() const { return lines().size(); }

std::vector<json> HeadlessAgent::lines(std::size_t from) const {
  std::vector<json> all;
  std::istringstream in(out_.str());
  // Parsing without exceptions turns a line that is not JSON into a discarded value, which fails
  // is_object() and so is skipped by every filter below.
  for (std::string line; std::getline(in, line);) all.push_back(json::parse(line, nullptr, false));
  // An index at or past the end gives an empty list rather than an out-of-range iterator.
  if (from >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

std::vector<std::string> HeadlessAgent::states(std::size_t from) const {
  std::vector<std::string> names;
  for (const auto& j : lines(from))
    if (j.is_object() && j.value("event", "") == "state") names.push_back(j.value("name", ""));
  return names;
}

std::vector<json> HeadlessAgent::modelValues(const std::string& member, std::size_t from) const {
  std::vector<json> values;
  for (const auto& j : lines(from))
    if (j.is_object() && j.value("event", "") == "model" && j.value("member", "") == member) values.push_back(j["value"]);
  return values;
}

std::optional<json> HeadlessAgent::lastModelValue(const std::string& member, std::size_t from) const {
  auto values = modelValues(member, from);
  if (values.empty()) return std::nullopt;
  return values.back();
}

bool HeadlessAgent::entered(const std::string& state) const {
  const auto names = states();
  return std::find(names.begin(), names.end(), state) != names.end();
}

std::vector<std::string> HeadlessAgent::menuTitles() const {
  std::vector<std::string> titles;
  for (const auto& j : lines())
    if (j.is_object() && j.value("event", "") == "menu" && j.contains("items"))
      titles = j["items"].get<std::vector<std::string>>();
  return titles;
}

std::string HeadlessAgent::agentLog() const { return filesText(home() / "Library/Logs/Lumivane"); }

// A per-user folder under the root's "/tmp", named after the console user.
fs::path HeadlessAgent::statusFile() const { return root_ / ("/tmp/lumivane-" + consoleUser_ + "/lv-status.plist"); }

std::vector<std::string> HeadlessAgent::openedUrls() const {
  std::vector<std::string> urls;
  std::ifstream in(openRecord());
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

bool HeadlessAgent::windowOnScreen() const {
  bool visible = false;
  // The last window event carrying "visible" decides; with none the window counts as not shown.
  for (const auto& j : lines())
    if (j.is_object() && j.value("event", "") == "window" && j.contains("visible")) visible = j["visible"];
  return visible;
}

fs::path HeadlessAgent::installApp(const std::string& name, const std::string& bundleId,
                                    const fs::path& marker) const {
  const std::string bundle = "/Applications/" + name + ".app";
  fs::create_directories(root_ / (bundle + "/Contents"));
  // CFBundleExecutable names the same program written under Contents/MacOS, so the bundle can be
  // started by its identifier.
  EXPECT_TRUE(plist::writeFileAtomically(root_ / (bundle + "/Contents/Info.plist"),
                                         {{"CFBundleIdentifier", bundleId}, {"CFBundleExecutable", name}}));
  // The marker path is single-quoted in the script, so a path with spaces stays one argument.
  const auto program = root_.write(bundle + "/Contents/MacOS/" + name,
                                   "#!/bin/sh\necho started >> '" + marker.string() + "'\n");
  // Owner read, write and execute, group read and execute; the shell script needs the execute bit
  // to run as the program.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return root_ / bundle;
}

// Rereads the whole file every 5 ms; a missing file reads as no lines.
std::vector<std::string> HeadlessAgent::recordedLines(const fs::path& file, std::size_t count) const {
  std::vector<std::string> found;
  const auto end = std::chrono::steady_clock::now() + kRealDeadline;
  for (;;) {
    found.clear();
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    // At the deadline it returns what it has, possibly fewer than count lines, so the caller's own
    // check of the size is what fails.
    if (found.size() >= count || std::chrono::steady_clock::now() > end) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lv::test
