/*
 * Starts the real helper daemon as a child of the test, stops it, and reads back what it wrote.
 * start() builds the command line (optionally under prlimit) with the root, socket and allowed
 * clients, passes the test's own environment plus the options', sends standard output and error to
 * files under the root, and returns once the socket accepts a connection. kill() and terminate()
 * reap the child and reset pid_, so start() may run again; the destructor kills whatever is still
 * running.
 */
#include "support/HelperProcess.h"

#include "platform/ClientEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lv::test {

std::filesystem::path lvctlProgram() { return builtProgram("tools/lvctl/lvctl"); }
// Linux only: the path of the running test program, which start() names as an allowed client.
std::filesystem::path thisProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

bool restartTestWithAllowedEnvironment() {
  // A test program playing a client or an attacker keeps exactly what the test gave it.
  if (std::getenv("LUMIVANE_TEST_MODE") != nullptr) return false;
  // Returns true only if this call returns.
  lv::restartWithAllowedEnvironment(0, nullptr, true, {});
  return true;
}

HelperProcess::HelperProcess(const TempRoot& root, std::map<std::string, std::string> environment,
                             std::vector<std::filesystem::path> extraClients)
    : HelperProcess(root, Options{std::move(environment), std::move(extraClients)}) {}

HelperProcess::HelperProcess(const TempRoot& root, Options options) : root_(root), options_(std::move(options)) {
  socket_ = root.path() / "helper.sock";
  logFile_ = root.path() / "helper.log";
  outFile_ = root.path() / "helper.out";
  start();
}

HelperProcess::~HelperProcess() { kill(); }

// The root the helper serves may be "/" while its socket and logs stay under the temporary root.
std::filesystem::path HelperProcess::servedRoot() const { return options_.systemRoot ? "/" : root_.path(); }

void HelperProcess::start() {
  if (pid_ > 0) return;  // one helper at a time: a second would be left running
  std::vector<std::string> args;
  // With prlimit the helper and its arguments follow "--"; posix_spawn does no PATH search, so the
  // wrapper's full path is argv[0].
  if (!options_.addressSpaceLimit.empty())
    args = {"/usr/bin/prlimit", "--as=" + options_.addressSpaceLimit, "--"};
  for (const std::string& a : {builtProgram("src/helper/com.lv.uk.VaneHelper").string(), std::string("--root"),
                               options_.systemRoot ? std::string("/") : root_.path().string(),
                               std::string("--socket"), socket_.string(), std::string("--allow-client"),
                               lvctlProgram().string(), std::string("--allow-client"), thisProgram().string()})
    args.push_back(a);
  for (const auto& c : options_.extraClients) {
    args.push_back("--allow-client");
    args.push_back(c.string());
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // The tests read what each message brought from the helper's log.
  if (!options_.environment.count("LUMIVANE_HELPER_LOG_LEVEL")) env.emplace_back("LUMIVANE_HELPER_LOG_LEVEL=debug");
  for (const auto& [k, v] : options_.environment) env.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  // argv and envp point into args and env, which must stay alive until posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null; standard output and error are appended, so files from earlier
  // helpers stay ahead of this one's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // pid_ is filled in by posix_spawn.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the helper");

  // Ready once a connection is accepted (not a timer: a bounded wait for the process).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A new socket for each attempt, closed at once; the first accepted connection shows the helper
  // is listening, otherwise every 5 ms for up to 10 s.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the helper did not start listening");
}

void HelperProcess::kill() {
  // Nothing to do when no helper runs, so the destructor after kill() or terminate() is harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int HelperProcess::terminate() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // The exit code, or 128 plus the signal: a helper ended by the SIGTERM itself gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::size_t HelperProcess::peakMemory() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The file is read by its name relative to the temporary root, where start() placed it.
std::string HelperProcess::log() const { return root_.read(("/" + logFile_.filename().string())); }
std::string HelperProcess::output() const { return root_.read(("/" + outFile_.filename().string())); }

}  // namespace lv::test
