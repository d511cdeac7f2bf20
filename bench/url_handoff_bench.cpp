// From "open URL" to the running agent logging the request: the desktop's handler
// `lumivane-url` against the agent program `Lumivane` handing the URL over as before,
// both in the same run against one running agent (hubsim, helper and headless agent
// under a temporary root, as the integration tests run them); and what it costs when the
// program was started with a variable a client of root may not carry and starts itself
// again without it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "platform/ClientEnvironment.h"
#include "support/AgentHarness.h"

extern char** environ;

namespace {

using lv::test::AgentHarness;

AgentHarness& harness() {
  static AgentHarness h;
  return h;
}

// The processor time a reaped child used, in milliseconds: unlike the wall time, a busy
// machine hardly moves it.
double cpuMilliseconds(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One URL opened through `program`; the time runs until the agent has logged it. The
// counter "cpu_ms" is the program's own processor time per start. `foreign` is added to an
// environment that is otherwise only what a client may carry.
void openUntilLogged(benchmark::State& state, const std::string& program, const std::string& foreign = {}) {
  auto& h = harness();
  std::vector<std::string> env = {"LUMIVANE_CONSOLE_USER=student"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("LUMIVANE_CONSOLE_USER=", 0) != 0 && lv::judgeEntry(*e) != lv::VariableVerdict::Foreign)
      env.emplace_back(*e);
  if (!foreign.empty()) env.push_back(foreign);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int n = 0;
  double cpu = 0;
  for (auto _ : state) {
    const std::string url = "tessarinehub://bench" + std::to_string(++n) + program.substr(program.size() - 3);
    std::vector<std::string> args = {program, "--root", h.root().path().string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::size_t from = h.logSize();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError("could not start the handler");
      break;
    }
    const bool logged = h.waitForLog("Request Client received message: " + url, from);
    const auto end = std::chrono::steady_clock::now();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu += cpuMilliseconds(usage);
    if (!logged || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the URL did not reach the agent");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // Let the agent finish with the request before the next one.
    h.waitForLog("Unable to decrypt client request", from);
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_AgentProgramHandOff(benchmark::State& state) {
  openUntilLogged(state, AgentHarness::agentProgram().string());
}

void BM_UrlHandlerHandOff(benchmark::State& state) {
  openUntilLogged(state, lv::test::builtProgram("bundles/Lumivane.app/Contents/MacOS/lumivane-url").string());
}

// The same two, started with a variable each drops by executing itself again.
constexpr const char* kDropped = "OPENSSL_CONF=/nonexistent/openssl.cnf";

void BM_AgentProgramHandOffRestarted(benchmark::State& state) {
  openUntilLogged(state, AgentHarness::agentProgram().string(), kDropped);
}

void BM_UrlHandlerHandOffRestarted(benchmark::State& state) {
  openUntilLogged(state, lv::test::builtProgram("bundles/Lumivane.app/Contents/MacOS/lumivane-url").string(), kDropped);
}

// What starting and reaping a process that does nothing takes here: the floor under any
// hand-off by a program of its own.
void BM_BareProcessStart(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 || ::wait4(pid, &status, 0, &usage) != pid) {
      state.SkipWithError("could not start /bin/true");
      break;
    }
    cpu += cpuMilliseconds(usage);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_AgentProgramHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_UrlHandlerHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AgentProgramHandOffRestarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_UrlHandlerHandOffRestarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_BareProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  if (!lv::bench::initialize(argc, argv)) return 1;
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  harness();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double handler = reporter.time("BM_UrlHandlerHandOff/iterations:40/manual_time");
  if (handler > 0)
    std::printf("open-to-request with the handler: %.2f ms (target: at most 15 ms on an idle machine)\n", handler / 1e6);
  const double floor = reporter.time("BM_BareProcessStart/iterations:40/manual_time");
  if (floor > 0) std::printf("starting /bin/true alone: %.2f ms\n", floor / 1e6);
  const double agent = reporter.time("BM_AgentProgramHandOff/iterations:40/manual_time");
  const double agentAgain = reporter.time("BM_AgentProgramHandOffRestarted/iterations:40/manual_time");
  const double handlerAgain = reporter.time("BM_UrlHandlerHandOffRestarted/iterations:40/manual_time");
  if (agent > 0 && agentAgain > 0)
    std::printf("agent program started again without a dropped variable: +%.2f ms (target: at most 5 ms)\n",
                (agentAgain - agent) / 1e6);
  if (handler > 0 && handlerAgain > 0)
    std::printf("handler started again without a dropped variable: +%.2f ms\n", (handlerAgain - handler) / 1e6);
  reporter.printRatio("agent program, restarted clean / as started", {"BM_AgentProgramHandOffRestarted/iterations:40/manual_time"},
                      {"BM_AgentProgramHandOff/iterations:40/manual_time"}, 0);
  if (handler > 0 && floor > 0)
    std::printf("handler above /bin/true, open-to-request: %.2f ms (target: at most 5 ms)\n", (handler - floor) / 1e6);
  reporter.printRatio("handler / /bin/true, open-to-request", {"BM_UrlHandlerHandOff/iterations:40/manual_time"},
                      {"BM_BareProcessStart/iterations:40/manual_time"}, 0);
  reporter.printRatio("handler / agent program, open-to-request", {"BM_UrlHandlerHandOff/iterations:40/manual_time"},
                      {"BM_AgentProgramHandOff/iterations:40/manual_time"}, 0.3);
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  return 0;
}
