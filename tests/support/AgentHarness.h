#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempRoot.h"

namespace lv::test {

// Long enough for a loaded CI machine running the ASan build; a passing test never waits it out.
inline constexpr std::chrono::seconds kProcessDeadline{30};

// How often `what` stands in `text` (log lines, request bodies).
inline std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Polls `condition` until it holds or the deadline passes, for outcomes the agent does not
// print (files, processes); says whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kProcessDeadline);

struct AgentOptions {
  bool https = false;  // hubsim serves HTTPS; the agent and helper trust its test CA
  std::vector<std::string> institutions = {"demo-university"};
  // More settings for the helper and the agent (e.g. LUMIVANE_ALERT_ANSWER).
  std::map<std::string, std::string> environment;
  // False: the test prepares the root first and calls startAgent() itself.
  bool startAgent = true;
  // The agent and its updater as installed: the built bundles in "/Applications" under the
  // root, the agent run from there, so it names itself "/Applications/Lumivane.app".
  bool installed = false;
  // The Qt front end on the offscreen platform instead of "--headless": nothing comes on
  // standard output, so startAgent() waits for the end of startup in the log instead.
  bool desktop = false;
  // Variables only the agent started by startAgent() gets, beside the settings.
  std::map<std::string, std::string> agentEnvironment;
};

struct ProgramRun {
  int exitStatus = -1;  // 128 + signal when killed
  std::string output, errorOutput;
};

// The whole system as real processes under a temporary root: hubsim (central API and Hub
// on loopback), the privileged helper on its Unix socket and the headless agent, whose JSON
// lines are read as they come. Every process it starts shares one process group, which the
// destructor kills and reaps.
class AgentHarness {
 public:
  explicit AgentHarness(AgentOptions options = {});
  ~AgentHarness();
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;

  const TempRoot& root() const { return root_; }
  const std::string& hubUrl() const { return hubUrl_; }  // "http(s)://127.0.0.1:<port>"
  const std::filesystem::path& hubState() const { return hubState_; }  // hubsim's state folder
  pid_t processGroup() const { return group_; }
  pid_t agentPid() const { return agentPid_; }
  static std::filesystem::path agentProgram();

  // The helper, then the agent; returns once the agent has finished its startup work.
  void startAgent();

  // ---- hubsim
  // "hubsim <args> --state <dir>"; fails the test on a non-zero exit.
  std::string hubsim(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) const;
  // A signed "tessarinehub://" URL; `data` is the "request-data" ({hub} is the Hub's URL).
  std::string mint(const std::string& action, const nlohmann::json& data,
                   std::vector<std::string> extra = {}) const;
  // Recorded requests, all or those of one endpoint ("keys", "validation", "message", ...).
  nlohmann::json hubRequests(const std::string& endpoint = {}) const;

  // ---- the agent's output
  std::size_t lineCount() const;
  std::vector<nlohmann::json> allLines() const;
  std::vector<nlohmann::json> linesSince(std::size_t from) const;
  // The first line at index >= from that satisfies the predicate, waiting for it up to the
  // deadline; its index goes to *index when given.
  std::optional<nlohmann::json> waitForLine(const std::function<bool(const nlohmann::json&)>& predicate,
                                            std::size_t from = 0,
                                            std::chrono::milliseconds deadline = kProcessDeadline,
                                            std::size_t* index = nullptr);
  bool waitForState(const std::string& name, std::size_t from = 0,
                    std::chrono::milliseconds deadline = kProcessDeadline, std::size_t* index = nullptr);
  // For a state that brings the window to the front: also waits until every model line of
  // that state has been read, so modelValue() sees them.
  bool waitForShownState(const std::string& name, std::size_t from = 0, std::size_t* index = nullptr);
  // Names of the "state" lines from `from` on, in order.
  std::vector<std::string> statesSince(std::size_t from) const;
  // The last value printed for a window-model member, from `from` on.
  std::optional<nlohmann::json> modelValue(const std::string& member, std::size_t from = 0) const;
  // Waits for a "menu" line from `from` on whose first item is the idle "Lumivane is running".
  bool waitForIdleMenu(std::size_t from = 0);
  // The last "menu" line's items.
  std::vector<std::string> menuItems() const;

  // The agent's log (standard error) so far, and waiting for a text to appear in it at or
  // after a position (a logSize() taken earlier).
  std::string agentLog() const;
  std::size_t logSize() const;
  bool waitForLog(const std::string& text, std::size_t from = 0,
                  std::chrono::milliseconds deadline = kProcessDeadline);
  std::string helperLog() const;

  // Sends `signal` to the running agent and waits for it to end (killed after the
  // deadline); its exit status, 128 + signal when a signal ended it.
  int signalAgent(int signal);

  // One action line on the agent's standard input ({"action":"menu","item":"About"}).
  void send(const nlohmann::json& action);

  // Hands a URL to the running agent the way the desktop does: "Lumivane --root R URL".
  ProgramRun openUrl(const std::string& url);

  // Runs a program to its end inside the harness's process group, with the agent's
  // settings; killed when it outlives the deadline.
  ProgramRun run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {},
                 std::chrono::milliseconds deadline = kProcessDeadline) const;

  // Property lists under the root, read back as JSON ({} when missing).
  nlohmann::json adminConfiguration() const;
  nlohmann::json userConfiguration() const;

 private:
  void startHubsim();
  void startHelper();
  void installBundles();
  // Joins the harness's process group; `lead` starts it when there is none yet.
  pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, bool lead,
              const std::map<std::string, std::string>& extra = {}) const;
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const;
  void readLines(int fd);
  void readLog(int fd);
  void printDiagnostics() const;
  void shutdown();  // kills and reaps the group, stops the readers

  AgentOptions options_;
  TempRoot root_;  // the agent's "/"
  TempRoot work_;  // hubsim's state and the helper's log, outside the agent's world
  std::filesystem::path hubState_;
  std::string hubUrl_;
  // What the agent runs as: agentProgram(), or its installed copy under the root.
  std::filesystem::path agentExecutable_ = agentProgram();
  mutable pid_t group_ = 0;
  pid_t hubsimPid_ = -1, helperPid_ = -1, agentPid_ = -1;
  int hubsimOut_ = -1;
  int agentInput_ = -1;
  int stopPipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::string agentLog_;
  std::vector<std::thread> readers_;
};

}  // namespace lv::test
