// The agent's start, from exec until it has put up its icon (the first "statusItem" line of
// the headless front end): started with a clean environment, and started with a variable a
// client of root may not carry, which makes it execute itself again without it. Both in the
// same run, under a temporary root of their own; each started agent is killed once its icon
// is up. The difference is what starting again costs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "platform/ClientEnvironment.h"
#include "support/AgentHarness.h"
#include "support/TempRoot.h"

extern char** environ;

namespace {

constexpr const char* kIconUp = "\"event\":\"statusItem\"";

// Starts the agent with only the allowed variables of this process, the settings a test
// root needs and `foreign`; the time runs until the icon is up.
void startUntilIconUp(benchmark::State& state, const std::string& foreign) {
  lv::test::TempRoot root;
  std::filesystem::create_directories(root.path() / "Users/student/Library/Preferences");
  std::vector<std::string> env = {"LUMIVANE_CONSOLE_USER=student",
                                  // nothing answers there: no network work outlives a start
                                  "LUMIVANE_CENTRAL_API_URL=http://127.0.0.1:9/"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("LUMIVANE_", 0) != 0 && lv::judgeEntry(*e) != lv::VariableVerdict::Foreign)
      env.emplace_back(*e);
  if (!foreign.empty()) env.push_back(foreign);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = lv::test::AgentHarness::agentProgram().string();
  std::vector<std::string> args = {program, "--headless", "--root", root.path().string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  for (auto _ : state) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    bool up = false;
    std::string output;
    char buffer[4096];
    while (spawned == 0 && !up) {
      pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
      if (::poll(fds, 2, 30000) <= 0) break;
      if (fds[1].revents != 0 && ::read(err[0], buffer, sizeof buffer) <= 0) fds[1].fd = -1;  // the log is not read
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
      up = output.find(kIconUp) != std::string::npos;
    }
    const auto end = std::chrono::steady_clock::now();
    if (spawned == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out[0]);
    ::close(err[0]);
    if (!up) {
      state.SkipWithError("the agent did not put up its icon");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_AgentStart(benchmark::State& state) { startUntilIconUp(state, {}); }

// Starting and reaping a program that does nothing (/bin/true): the floor under starting
// again, which is one more execution of the agent's small executable.
void BM_BareProcessStart(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || ::waitpid(pid, nullptr, 0) != pid) {
      state.SkipWithError("could not start /bin/true");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// OpenSSL's configuration names code to load; the agent drops it by starting again.
void BM_AgentStartRestarted(benchmark::State& state) {
  startUntilIconUp(state, "OPENSSL_CONF=/nonexistent/openssl.cnf");
}

BENCHMARK(BM_AgentStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_AgentStartRestarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_BareProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  if (!lv::bench::initialize(argc, argv)) return 1;
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double clean = reporter.time("BM_AgentStart/iterations:30/manual_time");
  const double again = reporter.time("BM_AgentStartRestarted/iterations:30/manual_time");
  if (clean > 0 && again > 0)
    std::printf("agent start, started again without a dropped variable: %+.2f ms over %.2f ms (target: at most 5 ms)\n",
                (again - clean) / 1e6, clean / 1e6);
  const double bare = reporter.time("BM_BareProcessStart/iterations:30/manual_time");
  if (clean > 0 && again > 0 && bare > 0)
    std::printf("starting again / starting /bin/true: %.2fx (%.2f ms; one more execution of a small program)\n",
                (again - clean) / bare, bare / 1e6);
  reporter.printRatio("agent start, restarted clean / as started", {"BM_AgentStartRestarted/iterations:30/manual_time"},
                      {"BM_AgentStart/iterations:30/manual_time"}, 0);
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  return 0;
}
