#include "support/InProcessAgent.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/Log.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Workspace.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The logger in place now is kept so the destructor can put it back after the agent has replaced
// it.
InProcessAgent::InProcessAgent() : previousLogger_(lv::log::logger()) {
  for (const char* dir : {"/Library/PrivilegedHelperTools", "/Library/LaunchDaemons", "/Library/Preferences",
                          "/Applications", "/Users/nobody/Library/Preferences"})
    fs::create_directories(root / dir);
  // hubsim's state lives under `work`, outside the agent's root; false makes it serve plain HTTP.
  hubsim = std::make_unique<Hubsim>(work.path() / "hubsim", false);
  // Settings for this process (the agent) and the helper it starts, which inherits them.
  const std::pair<const char*, std::string> settings[] = {
      {"LUMIVANE_CONSOLE_USER", kConsoleUser},
      {"LUMIVANE_HELPER_SOCKET", (root.path() / "helper.sock").string()},
      {"LUMIVANE_CENTRAL_API_URL", hubsim->url() + "/"},
      {"LUMIVANE_HDIUTIL_TOOL", builtProgram("tools/standins/hdiutil").string()},
      {"LUMIVANE_INSTALLER_TOOL", builtProgram("tools/standins/installer").string()},
      {"LUMIVANE_DEFAULTS_TOOL", builtProgram("tools/standins/defaults").string()},
      {"LUMIVANE_SYSTEM_PROFILER_TOOL", builtProgram("tools/standins/system_profiler").string()},
      {"LUMIVANE_OPEN_TOOL", builtProgram("tools/standins/open").string()},
      {"LUMIVANE_OPEN_LOG", (work.path() / "open.log").string()},
  };
  // The environment is process-wide and these values are not undone by the destructor; overwriting
  // (third argument 1) replaces whatever an earlier rig left.
  for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);

  // Installed and current, so the agent does not try to bless it.
  fs::copy_file(builtProgram("src/helper/com.lv.uk.VaneHelper"),
                root / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper", fs::copy_options::overwrite_existing);
  root.write("/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist", "<plist/>\n");
  // Started only after the helper binary and the environment are in place, since the helper
  // inherits the settings above.
  helper = std::make_unique<HelperProcess>(root);
}

InProcessAgent::~InProcessAgent() {
  // The delegate is destroyed before the logger is restored; the helper, hubsim and temporary
  // roots go afterwards, in reverse declaration order.
  app_.reset();
  lv::log::setLogger(previousLogger_);
}

void InProcessAgent::setBehavior(const std::string& key, const std::string& value) {
  const fs::path file = root / "/Library/Preferences/com.lumivane.admin.plist";
  // A missing file starts from an empty object; other sections already in the file are kept
  // because this is a read, modify and write.
  nlohmann::json admin = plist::readFile(file).value_or(nlohmann::json::object());
  admin["behavior"][key] = value;
  plist::writeFileAtomically(file, admin);
}

void InProcessAgent::setInstitution(const std::string& id) {
  // Replaces the whole user preference file with just the institution id.
  plist::writeFileAtomically(root / "/Users/nobody/Library/Preferences/com.lumivane.user.plist",
                             {{"institution-id", id}});
}

void InProcessAgent::start() {
  auto paths = std::make_shared<Paths>(root.path(), std::make_shared<FixedConsoleUser>(kConsoleUser));
  AgentEnvironment env;
  env.paths = paths;
  env.clock = clock;
  env.mainQueue = &loop;
  env.frontEnd = &frontEnd;
  env.bundlePath = builtProgram("bundles/Lumivane.app");
  env.workspace = std::make_shared<LinuxWorkspace>(paths);
  env.helper = &connection_;
  // Both are no-ops so nothing the agent does can end the test process or stop the loop.
  env.exitProcess = [](int) {};
  env.stopRunLoop = [] {};
  app_ = std::make_unique<AppDelegate>(env);
  if (!app_->applicationWillFinishLaunching()) throw std::runtime_error("the agent ended during startup");
  settle();
}

void InProcessAgent::settle() {
  // Each side can hand work to the other, so this returns only after a drain and a run-loop pass
  // both find nothing following an earlier empty pass.
  for (;;) {
    app_->backgroundQueue().drain();
    if (loop.runPending() > 0) continue;
    app_->backgroundQueue().drain();
    if (loop.runPending() == 0) return;
  }
}

void InProcessAgent::advance(Clock::Duration by) {
  settle();
  const auto end = clock->now() + by;
  // Step to each due task so that background work started by one is done before the next.
  while (clock->now() < end) {
    // Steps are at most 500 ms: advance(1200 ms) moves 500, 500, then 200 ms, settling after each.
    loop.advanceAndRun(*clock, std::min<Clock::Duration>(std::chrono::milliseconds(500),
                                                          std::chrono::duration_cast<Clock::Duration>(end - clock->now())));
    settle();
  }
}

bool InProcessAgent::advanceUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
  // The deadline is real time, independent of the manual clock.
  const auto end = std::chrono::steady_clock::now() + deadline;
  settle();
  // The condition is checked before the deadline, so success reached in the last round still
  // counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The helper and the tools it runs take real time; the agent's polls take clock time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each round moves the agent's clock by 2 s, one poll period, after 20 ms of real time for the
    // helper.
    advance(std::chrono::milliseconds(2000));
  }
  return true;
}

void InProcessAgent::inBackground(std::function<void(AppDelegate&)> work) {
  // `this` is captured and app_ is dereferenced when the work runs, so it needs the delegate to
  // still exist then.
  app_->executor().executeInBackground([this, work = std::move(work)] { work(*app_); }, true);
}

std::string InProcessAgent::log() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overload turns a missing log folder into an empty result instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(root / "/Users/nobody/Library/Logs/Lumivane", ec))
    files.push_back(entry.path());
  // Sorted by path so the files are joined in name order.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += slurp(file);
  return text;
}

std::vector<std::string> InProcessAgent::openedUrls() const {
  std::vector<std::string> urls;
  std::istringstream lines(slurp(work.path() / "open.log"));
  for (std::string line; std::getline(lines, line);) urls.push_back(line);
  return urls;
}

std::optional<ModelValue> InProcessAgent::lastModelValue(const std::string& member) const {
  // Searched from the newest entry, so the latest value set for `member` wins.
  for (auto it = frontEnd.sets.rbegin(); it != frontEnd.sets.rend(); ++it)
    if (it->first == member) return it->second;
  return std::nullopt;
}

std::vector<std::string> InProcessAgent::menuTitles() const {
  std::vector<std::string> titles;
  for (const auto& item : frontEnd.menu) titles.push_back(item.title);
  return titles;
}

bool InProcessAgent::entered(const std::string& state) const {
  // True if the state was entered at any time, not only if it is the current one.
  return std::find(frontEnd.states.begin(), frontEnd.states.end(), state) != frontEnd.states.end();
}

fs::path InProcessAgent::statusFile() const { return root / "/tmp/lumivane-nobody/lv-status.plist"; }

}  // namespace lv::test
