/*
 * Starts a hubsim server as a child process for one test, learns its URL from the first line it
 * prints, and on destruction stops it and reaps it. The server and the one-shot commands run by
 * cli() share the same state folder, so fault settings, recorded requests and institution records
 * written by one are seen by the other. Every query method goes through cli() and parses its
 * standard output as JSON.
 */
#include "support/Hubsim.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

extern char** environ;

namespace lv::test {
namespace {

std::string program() { return builtProgram("tools/hubsim/hubsim").string(); }

}  // namespace

Hubsim::Hubsim(std::filesystem::path stateDir, bool https, std::vector<std::string> institutions)
    : stateDir_(std::move(stateDir)) {
  std::filesystem::create_directories(stateDir_);
  // argv below points into these strings' buffers, so `args` must stay alive until posix_spawn has
  // run.
  std::vector<std::string> args = {program(), "serve", "--state", stateDir_.string()};
  if (https) args.push_back("--https");
  for (const auto& id : institutions) {
    args.push_back("--institution");
    args.push_back(id);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // With O_CLOEXEC the child keeps only the copy duplicated onto its standard output; once the
  // parent closes its own write end, the read loop sees end of file if the server dies before
  // printing.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Not the test's own output: a server the test left behind (it crashed) must not hold
  // the test runner's pipe open.
  const std::string errors = (stateDir_ / "hubsim-errors.log").string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawn does not search PATH, so argv[0] must be the full program path.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program());
  }
  // The server prints its URL once it accepts connections; reading blocks until then.
  const std::string marker = "hubsim listening on ";
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.rfind(marker, 0) != 0) throw std::runtime_error("hubsim did not start: " + line);
  url_ = line.substr(marker.size());
}

Hubsim::~Hubsim() {
  // pid_ stays -1 unless the constructor ran to the end; waitpid reaps the child so the server is
  // gone before its state folder is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Hubsim::cli(std::vector<std::string> args) const {
  args.push_back("--state");
  args.push_back(stateDir_.string());
  PosixProcessRunner runner;
  ProcessOptions options;
  options.captureStderr = true;
  auto result = runner.run(program(), args, options);
  // EXPECT rather than ASSERT: the failure is recorded but the output, possibly empty, is still
  // returned.
  EXPECT_EQ(result.exitStatus, 0) << "hubsim " << args.front() << ": " << result.errorOutput;
  return result.output;
}

void Hubsim::fault(const std::string& endpoint, const std::vector<std::string>& settings) const {
  std::vector<std::string> args = {"fault", "set", endpoint};
  args.insert(args.end(), settings.begin(), settings.end());
  cli(args);
}

void Hubsim::clearFaults() const { cli({"fault", "clear"}); }

nlohmann::json Hubsim::requests() const { return nlohmann::json::parse(cli({"requests"})); }

nlohmann::json Hubsim::requestsTo(const std::string& endpoint) const {
  nlohmann::json out = nlohmann::json::array();
  // Entries without an "endpoint" member only match an empty `endpoint`.
  for (const auto& r : requests())
    if (r.value("endpoint", "") == endpoint) out.push_back(r);
  return out;
}

nlohmann::json Hubsim::institution(const std::string& id) const {
  return nlohmann::json::parse(cli({"institution", "show", id}));
}

}  // namespace lv::test
