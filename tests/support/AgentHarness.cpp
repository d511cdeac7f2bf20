/*
 * Runs the system under test as real child processes under a temporary root and gives tests ways
 * to drive it and watch it. The constructor first runs hubsim's "init", then starts "hubsim
 * serve", whose pid becomes the process group that every later spawn joins. startAgent starts the
 * helper before the agent, because the helper is told which agent executable it may accept. Two
 * reader threads fill `lines_` (stdout, one JSON value per line) and `agentLog_` (stderr) under
 * `mutex_` and notify `changed_`, which every wait method blocks on. shutdown kills and reaps the
 * group, then wakes and joins the readers through the stop pipe.
 */
#include "support/AgentHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <iostream>
#include <stdexcept>

#include "platform/PropertyList.h"

// The process environment, copied into each child's environment by environment().
extern char** environ;

namespace lv::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Passed as LUMIVANE_CONSOLE_USER; it matches the "/Users/student" preferences folder the
// constructor creates and userConfiguration() reads.
constexpr const char* kConsoleUser = "student";

std::filesystem::path helperProgram() { return builtProgram("src/helper/com.lv.uk.VaneHelper"); }
std::filesystem::path hubsimProgram() { return builtProgram("tools/hubsim/hubsim"); }

// Milliseconds left until `end`, clamped at 0 so poll() gets a zero timeout instead of a negative
// one, which would wait forever; 250 ms before `end` gives 250, and past it gives 0.
int remainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Resets the descriptor to -1 so a second call, as in repeated shutdowns, does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A single connection attempt that succeeds only once a listener accepts on the path; the path is
// truncated to fit sun_path, and the zeroed struct keeps it terminated.
bool connects(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Reads until end of file, the stop pipe, or (with a deadline) the deadline.
template <typename Sink>
void pump(int fd, int stopFd, Sink&& sink) {
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // No timeout: only data, end of file or the stop pipe wake it, and without a stop pipe only
    // `fd` is polled.
    int n = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // A readable stop pipe wins even when `fd` still has data, so data not yet read is dropped.
    if (n < 0 || (stopFd >= 0 && (fds[1].revents & POLLIN))) return;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file; any other read error also ends the pump.
    if (got <= 0) return;
    // Chunk boundaries fall anywhere, so sinks that need lines must reassemble them.
    sink(std::string(buf, static_cast<std::size_t>(got)));
  }
}

// Programs the agent starts detached (the updater, the apps it opens) leave the group for a
// session of their own; orphaned, they became our children, and they go as well. Children
// in our own session belong to the test.
void killDetachedChildren() {
  const std::string self = std::to_string(::getpid()), session = std::to_string(::getsid(0));
  // Processes come and go while /proc is read: an error ends the sweep and never throws,
  // as this runs in the destructor.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "pid (comm) state ppid ...": the command name may hold anything up to the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, parent, group, theirSession;
    // The fields after the command name are state, parent pid, process group and session; only our
    // direct children in another session are killed, which as a subreaper includes orphans
    // reparented to us.
    if (!(rest >> state >> parent >> group >> theirSession) || parent != self || theirSession == session) continue;
    const pid_t pid = std::stoi(name);
    ::kill(pid, SIGKILL);
    // Reaps each killed child so no zombie remains.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

// The condition is checked before the deadline, so even a zero deadline tests it once; between
// checks it sleeps 10 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The default for `agentExecutable_`; installBundles() replaces it with the installed copy.
std::filesystem::path AgentHarness::agentProgram() {
  return builtProgram("bundles/Lumivane.app/Contents/MacOS/Lumivane");
}

AgentHarness::AgentHarness(AgentOptions options) : options_(std::move(options)) {
  // Orphans of our children (tools the agent runs) are reaped here, not by init, so the
  // destructor can wait for the whole group.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Both reader threads poll the read end, and shutdown() writes to it to stop them.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  hubState_ = work_.path() / "hubsim";
  // Folders that startHelper() and installBundles() write into and userConfiguration() reads from.
  for (const char* dir : {"/Library/PrivilegedHelperTools", "/Library/LaunchDaemons", "/Applications",
                          "/Users/student/Library/Preferences"})
    std::filesystem::create_directories(root_ / dir);
  try {
    startHubsim();
    if (options_.startAgent) startAgent();
  } catch (...) {
    // No destructor runs for a half-built object.
    shutdown();
    // Rethrows after shutdown() has killed anything already started, so the test sees the original
    // error.
    throw;
  }
}

AgentHarness::~AgentHarness() {
  // A sanitizer report in a child that kept running would otherwise go unseen.
  for (const auto& [who, log] : {std::pair{"agent", agentLog()}, std::pair{"helper", helperLog()}}) {
    // Each mark is checked in both logs; a hit is a non-fatal failure of the current test.
    for (const char* mark : {"runtime error:", "Sanitizer"})
      EXPECT_EQ(log.find(mark), std::string::npos) << "the " << who << " reported \"" << mark << "\"";
  }
  // Also true when the checks just above failed, so their logs get printed.
  if (::testing::Test::HasFailure()) printDiagnostics();
  shutdown();
}

void AgentHarness::shutdown() {
  if (group_ > 0) {
    ::kill(-group_, SIGKILL);
    int status = 0;
    // Reaps group members until waitpid reports none left; a retry on EINTR keeps an interrupted
    // wait from ending the loop early.
    while (::waitpid(-group_, &status, 0) > 0 || errno == EINTR) {
    }
    // The group is gone by now; what remains is children that moved to their own session.
    killDetachedChildren();
  }
  // The byte is never read, so the stop pipe stays readable and wakes both readers.
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
  for (auto& t : readers_)
    if (t.joinable()) t.join();
  readers_.clear();
  // With the group cleared, a second shutdown() skips the killing.
  group_ = 0;
  closeFd(hubsimOut_);
  closeFd(agentInput_);
  closeFd(stopPipe_[0]);
  closeFd(stopPipe_[1]);
}

std::vector<std::string> AgentHarness::environment(const std::map<std::string, std::string>& extra) const {
  std::vector<std::string> env;
  // Settings of the outer shell must not leak into the system under test.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LUMIVANE_", 9) != 0) env.emplace_back(*e);
  std::map<std::string, std::string> settings = {
      {"LUMIVANE_CONSOLE_USER", kConsoleUser},
      {"LUMIVANE_DEFAULTS_TOOL", builtProgram("tools/standins/defaults").string()},
      {"LUMIVANE_SYSTEM_PROFILER_TOOL", builtProgram("tools/standins/system_profiler").string()},
      {"LUMIVANE_JAMF_TOOL", builtProgram("tools/standins/jamf").string()},
  };
  // Empty while hubsim's "init" runs, because the URL is known only once "serve" prints it; the
  // agent gets it with a trailing slash.
  if (!hubUrl_.empty()) settings["LUMIVANE_CENTRAL_API_URL"] = hubUrl_ + "/";
  if (options_.https) settings["LUMIVANE_EXTRA_CA_FILE"] = (hubState_ / "tls" / "ca.pem").string();
  // A test's own settings replace the defaults above.
  for (const auto& [k, v] : options_.environment) settings[k] = v;
  // Per-call extras override the options: with options {"X":"1"} and extra {"X":"2"} the child
  // gets X=2.
  for (const auto& [k, v] : extra) settings[k] = v;
  // The std::map puts the settings in key order after the inherited variables.
  for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
  return env;
}

pid_t AgentHarness::spawn(const std::vector<std::string>& args, int in, int out, int err, bool lead,
                          const std::map<std::string, std::string>& extra) const {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> env = environment(extra);
  std::vector<char*> argv, envp;
  // The pointers refer into `args` and `env`, which stay alive in the child until execve.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Taken before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = ::getpid();
  // 0 means no group yet: setpgid(x, 0) gives the child a new group whose id is its own pid.
  const pid_t group = group_;

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, group);
    // A test process that dies without its destructor takes its children along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal will never come, so the child exits instead
    // of running unowned.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The signal mask survives execve, so it is cleared so that the program starts with no signal
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, group);  // also here, so the group exists before either side goes on
  // Only the first leading spawn fixes the group; `group_` is mutable because spawn() is const.
  if (group_ == 0 && lead) group_ = pid;
  return pid;
}

ProgramRun AgentHarness::run(std::vector<std::string> args, const std::map<std::string, std::string>& extra,
                             std::chrono::milliseconds deadline) const {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Standard input is /dev/null, so a program that reads input gets end of file at once.
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Before the group exists (hubsim's "init"), a run is a group of its own.
  pid_t pid = spawn(args, devnull, out[1], err[1], false, extra);
  ::close(devnull);
  ::close(out[1]);
  ::close(err[1]);

  ProgramRun result;
  const auto end = Clock::now() + deadline;
  bool outOpen = true, errOpen = true, timedOut = false;
  char buf[8192];
  while (outOpen || errOpen) {
    // A negative descriptor makes poll() skip a stream that has already closed.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    // Recomputing the remaining time on each pass bounds the whole run by one deadline.
    int n = ::poll(fds, 2, remainingMs(end));
    if (n < 0 && errno == EINTR) continue;
    // A poll error other than EINTR is handled like a timeout.
    if (n <= 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      // End of file or a read error marks that stream closed; the loop ends when both are closed.
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? result.output : result.errorOutput).append(buf, static_cast<std::size_t>(got));
    }
  }
  // Without a timeout, the child has closed both pipes, and waitpid below waits for it to exit.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(out[0]);
  ::close(err[0]);
  // 128 plus the signal number when killed: SIGKILL (9) gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timedOut) result.errorOutput += "\n(killed after the deadline)";
  return result;
}

std::string AgentHarness::hubsim(std::vector<std::string> args, const std::map<std::string, std::string>& extra) const {
  // {"requests"} becomes [hubsim, "requests", "--state", dir], so args[1] names the subcommand.
  args.insert(args.begin(), hubsimProgram().string());
  args.push_back("--state");
  args.push_back(hubState_.string());
  auto r = run(args, extra);
  EXPECT_EQ(r.exitStatus, 0) << args[1] << ": " << r.errorOutput;
  return r.output;
}

void AgentHarness::startHubsim() {
  std::vector<std::string> init = {"init"};
  for (const auto& id : options_.institutions) {
    init.push_back("--institution");
    init.push_back(id);
  }
  // No group exists yet, so this run gets a group of its own.
  hubsim(init);

  std::vector<std::string> args = {hubsimProgram().string(), "serve", "--state", hubState_.string(),
                                   "--port-file", (hubState_ / "port").string()};
  if (options_.https) args.push_back("--https");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int log = ::open((work_.path() / "hubsim.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // `lead` makes "serve" the group leader; its stderr goes to hubsim.log, and its stdout pipe
  // stays open in `hubsimOut_`.
  hubsimPid_ = spawn(args, devnull, out[1], log, true);
  ::close(devnull);
  ::close(log);
  ::close(out[1]);
  hubsimOut_ = out[0];

  // It prints its URL once it accepts connections.
  const std::string marker = "hubsim listening on ";
  const auto end = Clock::now() + kProcessDeadline;
  std::string line;
  char c;
  // One byte at a time, so nothing after the first newline is consumed.
  while (line.find('\n') == std::string::npos) {
    pollfd p{hubsimOut_, POLLIN, 0};
    // Stops on the deadline, a poll error, or end of file before a full line.
    if (::poll(&p, 1, remainingMs(end)) <= 0 || ::read(hubsimOut_, &c, 1) != 1) break;
    line += c;
  }
  // A line that is empty or does not start with the marker fails the first test, so back() is only
  // reached on a non-empty line.
  if (line.rfind(marker, 0) != 0 || line.back() != '\n')
    throw std::runtime_error("hubsim did not start: " + line + work_.read("/hubsim.log"));
  hubUrl_ = line.substr(marker.size(), line.size() - marker.size() - 1);
}

void AgentHarness::startHelper() {
  // Installed and current, so the agent does not try to bless it.
  std::filesystem::copy_file(helperProgram(), root_ / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper",
                             std::filesystem::copy_options::overwrite_existing);
  // A minimal property list in the launch daemon's place.
  root_.write("/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist", "<plist/>\n");
  const auto socket = root_ / "/var/run/com.lv.uk.VaneHelper.sock";
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int log = ::open((work_.path() / "helper.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // "--allow-client" names `agentExecutable_`, so installBundles() must already have run;
  // startAgent() keeps that order. Both of the helper's output streams go to helper.log, which
  // helperLog() reads.
  helperPid_ = spawn({helperProgram().string(), "--root", root_.path().string(), "--socket", socket.string(),
                      "--allow-client", agentExecutable_.string()},
                     devnull, log, log, true, {{"LUMIVANE_HELPER_LOG_LEVEL", "debug"}});  // tests read each message
  ::close(devnull);
  ::close(log);
  // Ready once it accepts a connection: a bounded wait for the process, not a timer.
  const auto end = Clock::now() + kProcessDeadline;
  while (!connects(socket)) {
    int status = 0;
    // Gives up at the deadline, or as soon as waitpid shows that the helper has exited.
    if (Clock::now() > end || ::waitpid(helperPid_, &status, WNOHANG) == helperPid_)
      throw std::runtime_error("the helper did not start listening: " + helperLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void AgentHarness::installBundles() {
  namespace fs = std::filesystem;
  for (const char* bundle : {"Lumivane.app", "Lumivane Updater.app"}) {
    const auto from = builtProgram("bundles") / bundle;
    const auto to = root_ / "/Applications" / bundle;
    // Links are cheap; a root on another file system gets copies.
    std::error_code ec;
    // Hard links fail across file systems; the partial copy is then removed and a full copy made.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) {
      fs::remove_all(to);
      fs::copy(from, to, fs::copy_options::recursive);
    }
  }
  agentExecutable_ = root_ / "/Applications/Lumivane.app/Contents/MacOS/Lumivane";
}

void AgentHarness::startAgent() {
  if (options_.installed) installBundles();
  startHelper();
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {agentExecutable_.string(), "--headless", "--root", root_.path().string()};
  std::map<std::string, std::string> extra = options_.agentEnvironment;
  if (options_.desktop) {
    // Removes "--headless" at index 1 to run the desktop front end.
    args.erase(args.begin() + 1);
    // insert() leaves any value the test set in `agentEnvironment` for these keys.
    extra.insert({{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":offscreen"}});
  }
  agentPid_ = spawn(args, in[0], out[1], err[1], true, extra);
  ::close(in[0]);
  // Kept open for send(); the agent's end was closed just above.
  agentInput_ = in[1];
  ::close(out[1]);
  ::close(err[1]);
  // Each reader owns its read end and closes it when the pump returns.
  readers_.emplace_back([this, fd = out[0]] {
    readLines(fd);
    ::close(fd);
  });
  readers_.emplace_back([this, fd = err[0]] {
    readLog(fd);
    ::close(fd);
  });
  if (options_.desktop) {
    if (!waitForLog("Creating Validation service."))
      throw std::runtime_error("the agent did not finish starting:\n" + agentLog());
    return;
  }
  // Settled when the startup activity has left the menu again.
  std::size_t shown = 0;
  // True for a "menu" line whose items include the initializing entry.
  auto initializing = [](const Json& j) {
    if (j.value("event", "") != "menu") return false;
    for (const auto& item : j["items"])
      if (item == "Lumivane is initializing") return true;
    return false;
  };
  // Two stages: first the initializing menu, then a later menu without it. With the first at index
  // 3, the second search starts at 4.
  if (!waitForLine(initializing, 0, kProcessDeadline, &shown) ||
      !waitForLine([&](const Json& j) { return j.value("event", "") == "menu" && !initializing(j); }, shown + 1))
    throw std::runtime_error("the agent did not finish starting:\n" + agentLog());
}

void AgentHarness::readLines(int fd) {
  std::string pending;
  pump(fd, stopPipe_[0], [&](const std::string& chunk) {
    // Partial lines carry over to the next chunk; text still without a newline at end of file is
    // never stored.
    pending += chunk;
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string text = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Parsing without exceptions returns a discarded value for text that is not JSON.
      Json j = Json::parse(text, nullptr, false);
      {
        std::lock_guard lock(mutex_);
        // Anything that is not JSON is kept as text, so a test can see it.
        lines_.push_back(j.is_discarded() ? Json(text) : std::move(j));
      }
      // Waiters are woken after the lock is released, once for each stored line.
      changed_.notify_all();
    }
  });
}

void AgentHarness::readLog(int fd) {
  pump(fd, stopPipe_[0], [&](const std::string& chunk) {
    {
      std::lock_guard lock(mutex_);
      // Raw chunks are appended as they come; the log is not split into lines.
      agentLog_ += chunk;
    }
    changed_.notify_all();
  });
}

std::string AgentHarness::mint(const std::string& action, const Json& data, std::vector<std::string> extra) const {
  std::vector<std::string> args = {"mint", action, "--data", data.dump()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string url = hubsim(args);
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  return url;
}

Json AgentHarness::hubRequests(const std::string& endpoint) const {
  Json all = Json::parse(hubsim({"requests"}), nullptr, false);
  // Output that does not parse to an array gives an empty array.
  if (!all.is_array()) return Json::array();
  if (endpoint.empty()) return all;
  Json out = Json::array();
  for (const auto& r : all)
    if (r.value("endpoint", "") == endpoint) out.push_back(r);
  return out;
}

std::size_t AgentHarness::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<Json> AgentHarness::allLines() const { return linesSince(0); }

std::vector<Json> AgentHarness::linesSince(std::size_t from) const {
  std::lock_guard lock(mutex_);
  // A start at or past the end yields an empty list.
  if (from >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::optional<Json> AgentHarness::waitForLine(const std::function<bool(const Json&)>& predicate, std::size_t from,
                                              std::chrono::milliseconds deadline, std::size_t* index) {
  // The lock is held while the predicate runs, so the predicate must not call methods that take
  // `mutex_`.
  std::unique_lock lock(mutex_);
  const auto end = Clock::now() + deadline;
  // `next` is kept across wakeups, so each line is tested once.
  std::size_t next = from;
  for (;;) {
    for (; next < lines_.size(); ++next) {
      if (predicate(lines_[next])) {
        if (index != nullptr) *index = next;
        return lines_[next];
      }
    }
    // Returns empty only when the wait timed out and no untested line remains; a line that arrives
    // at the timeout still gets one more pass.
    if (changed_.wait_until(lock, end) == std::cv_status::timeout && next == lines_.size()) return std::nullopt;
  }
}

bool AgentHarness::waitForState(const std::string& name, std::size_t from, std::chrono::milliseconds deadline,
                                std::size_t* index) {
  return waitForLine([&](const Json& j) { return j.value("event", "") == "state" && j.value("name", "") == name; },
                     from, deadline, index)
      .has_value();
}

bool AgentHarness::waitForShownState(const std::string& name, std::size_t from, std::size_t* index) {
  std::size_t at = 0;
  if (!waitForState(name, from, kProcessDeadline, &at)) return false;
  // The index is written even if the window wait below fails.
  if (index != nullptr) *index = at;
  // Bringing the window up floats it briefly; the level comes back down in a later turn of
  // the main loop, after every member this state sets has been printed.
  return waitForLine([](const Json& j) { return j.value("event", "") == "window" && j.value("level", -1) == 0; },
                     at + 1)
      .has_value();
}

std::vector<std::string> AgentHarness::statesSince(std::size_t from) const {
  std::vector<std::string> names;
  for (const auto& j : linesSince(from))
    if (j.is_object() && j.value("event", "") == "state") names.push_back(j.value("name", ""));
  return names;
}

std::optional<Json> AgentHarness::modelValue(const std::string& member, std::size_t from) const {
  std::optional<Json> value;
  for (const auto& j : linesSince(from))
    if (j.is_object() && j.value("event", "") == "model" && j.value("member", "") == member) value = j["value"];
  return value;
}

bool AgentHarness::waitForIdleMenu(std::size_t from) {
  return waitForLine(
             [](const Json& j) {
               // The guards keep lines without items, and non-object lines, from matching.
               return j.is_object() && j.value("event", "") == "menu" && j.contains("items") && !j["items"].empty() &&
                      j["items"][0] == "Lumivane is running";
             },
             from)
      .has_value();
}

std::vector<std::string> AgentHarness::menuItems() const {
  std::vector<std::string> items;
  for (const auto& j : allLines())
    if (j.is_object() && j.value("event", "") == "menu") items = j["items"].get<std::vector<std::string>>();
  return items;
}

std::string AgentHarness::agentLog() const {
  std::lock_guard lock(mutex_);
  return agentLog_;
}

std::size_t AgentHarness::logSize() const {
  std::lock_guard lock(mutex_);
  return agentLog_.size();
}

bool AgentHarness::waitForLog(const std::string& text, std::size_t from, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    // Only text at or after `from` counts: pass logSize() taken before an action to ignore older
    // matches.
    return agentLog_.size() > from && agentLog_.find(text, from) != std::string::npos;
  });
}

// Read from the file in the work folder, because the helper writes there rather than to a pipe.
std::string AgentHarness::helperLog() const { return work_.read("/helper.log"); }

int AgentHarness::signalAgent(int signal) {
  if (agentPid_ <= 0) return -1;
  ::kill(agentPid_, signal);
  // A bounded wait for the process, not a timer.
  const auto end = Clock::now() + kProcessDeadline;
  int status = 0;
  pid_t got = 0;
  // Polls every 5 ms without blocking until the agent is reaped or the deadline passes.
  while ((got = ::waitpid(agentPid_, &status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Still running at the deadline, so it is killed and then waited for without a limit.
  if (got == 0) {
    ::kill(agentPid_, SIGKILL);
    ::waitpid(agentPid_, &status, 0);
  }
  // Later calls return -1 without signalling anything.
  agentPid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void AgentHarness::send(const Json& action) {
  // An agent that has gone shows as a failed write, not as a killed test.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string line = action.dump() + "\n";
  // A short or failed write is a fatal failure that returns from send().
  ASSERT_EQ(::write(agentInput_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

ProgramRun AgentHarness::openUrl(const std::string& url) {
  // A second agent instance, run through run() so it joins the group and is bounded by the
  // deadline.
  return run({agentExecutable_.string(), "--root", root_.path().string(), url});
}

Json AgentHarness::adminConfiguration() const {
  // A missing or unreadable file gives an empty object.
  return plist::readFile(root_ / "/Library/Preferences/com.lumivane.admin.plist").value_or(Json::object());
}

Json AgentHarness::userConfiguration() const {
  return plist::readFile(root_ / "/Users/student/Library/Preferences/com.lumivane.user.plist")
      .value_or(Json::object());
}

void AgentHarness::printDiagnostics() const {
  auto tail = [](const std::string& text, std::size_t n) {
    // Keeps the last `n` characters: a 15000-character log with n = 12000 prints "..." followed by
    // its last 12000 characters.
    return text.size() > n ? "..." + text.substr(text.size() - n) : text;
  };
  std::cerr << "---- agent output ----\n";
  for (const auto& j : allLines()) std::cerr << j.dump() << '\n';
  std::cerr << "---- agent log (tail) ----\n" << tail(agentLog(), 12000) << '\n';
  std::cerr << "---- helper log (tail) ----\n" << tail(helperLog(), 4000) << '\n';
}

}  // namespace lv::test
