// Round trip of a named operation through the real helper against a bare socket ping-pong
// of the same frame sizes: "remove_key_cache" with no cache present is an operation the
// helper verifies, parses, checks and carries out without starting a process;
// "jamf_version" (the tool being /bin/true here) also starts a process, as every tool run does.
// The client first loads the libraries the agent's front end loads, so the helper checks
// as many mapped files per message as it does for the agent (the bench alone maps about
// ten; "mapped_files" reports the count).
//
// The helper's own processor time per verified message is read from /proc for the same
// client against three helpers in one run: this helper as it runs, the same helper made to
// read every client's mappings on each message (as where the kernel keeps no record of them),
// and, when --baseline-helper names one, an earlier build. Its memory is read before and after
// many short-lived client processes.
//
//   helper_roundtrip_bench --helper PATH/com.lv.uk.VaneHelper [--baseline-helper PATH]
//                          [--churn-processes N] [--churn-requests N]
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "core/config/Utilities.h"
#include "core/helper/HelperClient.h"
#include "core/log/Log.h"
#include "core/helper/HelperProtocol.h"
#include "core/helper/RootOperations.h"
#include "platform/ClientEnvironment.h"

extern char** environ;
namespace proto = lv::helper_protocol;

namespace {

std::string gSocket;
std::string gRoot;  // the helper serves this root

// A helper started for the run: its process and socket.
struct StartedHelper {
  std::string name;
  pid_t pid = -1;
  std::string socket;
};
std::vector<StartedHelper> gHelpers;  // the first is the helper under test

// Processor time of a process so far (user and system, all its threads), in microseconds.
double processorMicroseconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n >= 14) ticks += std::stod(field);  // utime, stime
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in KiB.
long residentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::map<std::string, std::vector<double>> gHelperCpu;  // per helper, one figure per repetition
std::vector<double> gMedianLatency;                     // one per repetition
const std::string gTyped = lv::root_operations::removeKeyCache();
const std::string gWithTool = lv::root_operations::jamfVersion();

// Files this process maps (distinct paths in /proc/self/maps).
std::size_t mappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files.size();
}

// The libraries the agent's Qt front end brings in, with everything they need.
void loadTheAgentsLibraries() {
  for (const char* library : {"libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6", "libQt6DBus.so.6",
                              "libQt6XcbQpa.so.6", "libcurl.so.4", "libplist-2.0.so.4", "libminizip.so.1",
                              "libspdlog.so.1.12", "libfmt.so.9", "libsystemd.so.0", "libxkbcommon-x11.so.0",
                              "libfontconfig.so.1", "libEGL.so.1", "libX11-xcb.so.1"})
    dlopen(library, RTLD_NOW | RTLD_GLOBAL);
}

// The verified request's latency, one sample per request: median and 99th percentile.
void BM_VerifiedRequestLatency(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(manager.sendSudoCommand(gTyped, retval));
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  gMedianLatency.push_back(samples[samples.size() / 2]);
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  state.counters["mapped_files"] = static_cast<double>(mappedFiles());
}

// Several clients at once, each on its own connection, as one user may hold them.
void BM_VerifiedRequestsConcurrent(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand(gTyped, retval));
  state.SetItemsProcessed(state.iterations());
}

// Eight clients at once, each a process of its own with its own connection (as the
// agent, the updater and tools are), so the helper verifies each of them afresh. Time runs
// from the go-ahead until the last client has had all its replies.
constexpr int kClientProcesses = 8;
constexpr int kRequestsPerClient = 2000;

void BM_VerifiedRequestsFromProcesses(benchmark::State& state) {
  for (auto _ : state) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    std::vector<pid_t> clients;
    for (int i = 0; i < kClientProcesses; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        lv::Jobblessamanager manager;
        manager.createConnection(gSocket, gRoot);
        char byte;
        (void)!::read(go[0], &byte, 1);  // end of file: go
        // A typed operation that touches nothing: the cost is the verification and the exchange.
        std::int64_t retval = 0;
        for (int n = 0; n < kRequestsPerClient; ++n) benchmark::DoNotOptimize(manager.sendSudoCommand(gTyped, retval));
        ::_exit(0);
      }
      if (pid > 0) clients.push_back(pid);
    }
    ::close(go[0]);
    const auto start = std::chrono::steady_clock::now();
    ::close(go[1]);
    bool ok = clients.size() == kClientProcesses;
    for (const pid_t pid : clients) {
      int status = 0;
      ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("a client process did not end well");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kClientProcesses * kRequestsPerClient);
}

// The helper's processor time per verified message from this client, which maps what the
// agent maps. The client's first message (its full check) is not counted.
void helperCpuPerMessage(benchmark::State& state, const StartedHelper& helper) {
  lv::Jobblessamanager manager;
  manager.createConnection(helper.socket, gRoot);
  std::int64_t retval = 0;
  if (!manager.sendSudoCommand(gTyped, retval)) {
    state.SkipWithError("the helper did not answer");
    return;
  }
  const double before = processorMicroseconds(helper.pid);
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand(gTyped, retval));
  const double perMessage = (processorMicroseconds(helper.pid) - before) / static_cast<double>(state.iterations());
  gHelperCpu[helper.name].push_back(perMessage);
  state.counters["helper_cpu_us"] = perMessage;
}

// Short-lived clients, a few at a time, each with its own connection and a number of
// requests: the helper's resident memory before and after.
struct Churn {
  long warmKib = -1, endKib = -1;
  double seconds = 0;
  bool ok = true;
};

Churn churn(const StartedHelper& helper, int processes, int requestsEach) {
  constexpr int kAtOnce = 4;  // half a user's connections: those of the last wave may still be open
  Churn result;
  const auto start = std::chrono::steady_clock::now();
  for (int started = 0; started < processes;) {
    std::vector<pid_t> wave;
    for (int i = 0; i < kAtOnce && started < processes; ++i, ++started) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        lv::Jobblessamanager manager;
        manager.createConnection(helper.socket, gRoot);
        std::int64_t retval = 0;
        for (int n = 0; n < requestsEach; ++n)
          if (!manager.sendSudoCommand(gTyped, retval)) ::_exit(1);
        ::_exit(0);
      }
      if (pid > 0) wave.push_back(pid);
    }
    for (const pid_t pid : wave) {
      int status = 0;
      result.ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.ok;
    }
    // Warm once the first processes have come and gone.
    if (result.warmKib < 0 && started >= processes / 10) result.warmKib = residentKib(helper.pid);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.endKib = residentKib(helper.pid);
  return result;
}

void BM_OperationStartingATool(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand(gWithTool, retval));
}

void BM_OperationWithoutATool(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand(gTyped, retval));
}

// The three admin settings a validation reads, each as the agent reads it: the helper is
// asked to create or upgrade the admin file (which it leaves alone when up to date), then
// the file is read.
void BM_ThreeAdminReads(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  auto paths = std::make_shared<lv::Paths>(gRoot, std::make_shared<lv::FixedConsoleUser>("ada"));
  lv::Utilities utilities(paths, &manager);
  utilities.readFromAdminConfigurationFile("flags", "svoruo");  // the file is made: untimed
  for (auto _ : state) {
    benchmark::DoNotOptimize(utilities.readFromAdminConfigurationFile("flags", "svoruo"));
    benchmark::DoNotOptimize(utilities.readFromAdminConfigurationFile("flags", "svoros"));
    benchmark::DoNotOptimize(utilities.readFromAdminConfigurationFile("behavior", "ignore-wvd"));
  }
}

// The same frames over a socket pair answered by a thread that does nothing else.
void BM_BareSocketPingPong(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::thread echo([fd = fds[1]] {
    std::string payload;
    const std::string reply = *proto::encodeReply({"", 0});
    while (proto::readFrame(fd, proto::kMaxRequestFrame, payload) == proto::ReadStatus::Frame)
      proto::writeFrame(fd, reply);
  });
  const std::string request = *proto::encodeRequest({gTyped});
  std::string payload;
  for (auto _ : state) {
    proto::writeFrame(fds[0], request);
    proto::readFrame(fds[0], proto::kMaxReplyFrame, payload);
  }
  ::shutdown(fds[0], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

BENCHMARK(BM_BareSocketPingPong)->UseRealTime();
BENCHMARK(BM_OperationWithoutATool)->UseRealTime();
BENCHMARK(BM_VerifiedRequestLatency)->UseRealTime();
BENCHMARK(BM_VerifiedRequestsConcurrent)->Threads(8)->UseRealTime();
BENCHMARK(BM_OperationStartingATool)->UseRealTime();
BENCHMARK(BM_VerifiedRequestsFromProcesses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeAdminReads)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Starts a helper for the run's root on its own socket; nothing when it does not listen.
std::optional<StartedHelper> startHelper(const std::string& name, const std::string& program,
                                         const std::vector<std::string>& settings) {
  StartedHelper helper{name, -1, gRoot + "/" + name + ".sock"};
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const char* args[] = {program.c_str(), "--root", gRoot.c_str(), "--socket", helper.socket.c_str(),
                        "--allow-client", self.c_str(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&helper.pid, program.c_str(), &actions, nullptr, const_cast<char**>(args), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  for (int i = 0; i < 1000 && !proto::connectTo(helper.socket).valid(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return helper;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A client of the helper like any other.
  lv::restartWithAllowedEnvironment(argc, argv, true, {});
  std::string helper, baseline;
  int churnProcesses = 800, churnRequests = 250;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--helper") {
      helper = argv[++i];
    } else if (i + 1 < argc && arg == "--baseline-helper") {
      baseline = argv[++i];
    } else if (i + 1 < argc && arg == "--churn-processes") {
      churnProcesses = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--churn-requests") {
      churnRequests = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (helper.empty()) {
    std::fprintf(stderr, "usage: %s --helper PATH [--baseline-helper PATH] [--churn-processes N] "
                 "[--churn-requests N] [benchmark options]\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/lvbench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  gRoot = dir;
  ::setenv("LUMIVANE_JAMF_TOOL", "/bin/true", 1);
  // Each message's lines are debug lines; the console is not what is measured.
  for (auto [name, program, settings] :
       {std::tuple<std::string, std::string, std::vector<std::string>>{"helper", helper, {}},
        {"reading-maps", helper, {"LUMIVANE_HELPER_MAPPING_RECORDS=off"}},
        {"baseline", baseline, {}}}) {
    if (program.empty()) continue;
    auto started = startHelper(name, program, settings);
    if (!started) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      return 1;
    }
    gHelpers.push_back(*started);
  }
  gSocket = gHelpers.front().socket;

  loadTheAgentsLibraries();
  // The configuration's info lines would measure the console, not the reads.
  lv::log::logger()->set_level(spdlog::level::err);
  for (const auto& h : gHelpers)
    benchmark::RegisterBenchmark(("BM_HelperCpuPerMessage/" + h.name).c_str(),
                                 [&h](benchmark::State& state) { helperCpuPerMessage(state, h); })
        ->Iterations(4000)
        ->UseRealTime();
  if (!lv::bench::initialize(static_cast<int>(rest.size()), rest.data())) return 2;
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("named operation without a tool / bare socket ping-pong", {"BM_OperationWithoutATool/real_time"},
                      {"BM_BareSocketPingPong/real_time"}, 0);
  reporter.printRatio("named operation starting a tool / bare socket ping-pong",
                      {"BM_OperationStartingATool/real_time"}, {"BM_BareSocketPingPong/real_time"}, 0);
  if (const double reads = reporter.time("BM_ThreeAdminReads/real_time"); reads > 0)
    std::printf("three admin reads of one validation: %.3f ms (target: at most 1 ms) %s\n", reads / 1e6,
                reads <= 1e6 ? "met" : "NOT MET");
  std::printf("client maps %zu files (the agent's libraries)\n", mappedFiles());
  const double cpu = median(gHelperCpu["helper"]);
  if (cpu > 0) {
    std::printf("helper processor time per verified message, agent-sized client: %.1f us (target: at most 100 us) %s\n",
                cpu, cpu <= 100 ? "met" : "NOT MET");
    for (const char* other : {"reading-maps", "baseline"})
      if (const double base = median(gHelperCpu[other]); base > 0)
        std::printf("  against %s (%.1f us): %.3fx\n",
                    std::string(other) == "baseline" ? "the baseline helper"
                                                     : "the same helper reading the mappings on every message",
                    base, cpu / base);
  }
  if (const double latency = median(gMedianLatency); latency > 0)
    std::printf("median verified request: %.3f ms (target: at most 0.6 ms) %s\n", latency / 1e3,
                latency <= 600 ? "met" : "NOT MET");
  const double batch = reporter.time("BM_VerifiedRequestsFromProcesses/iterations:1/manual_time");
  if (batch > 0) {
    const double perSecond = kClientProcesses * kRequestsPerClient / (batch / 1e9);
    std::printf("%d client processes: %.0f verified requests/s (targets: at least 10000; at least 5000) %s; %s\n",
                kClientProcesses, perSecond, perSecond >= 10000 ? "met" : "NOT MET",
                perSecond >= 5000 ? "met" : "NOT MET");
  }
  if (churnProcesses > 0 && churnRequests > 0) {
    lv::bench::printLoadAverage("before the churn");
    for (const auto& h : gHelpers) {
      if (h.name == "reading-maps") continue;
      const Churn c = churn(h, churnProcesses, churnRequests);
      const long growth = c.endKib - c.warmKib;
      std::printf("%s helper, %d requests from %d short-lived client processes in %.1f s: resident %ld KiB after "
                  "the first tenth, %ld KiB at the end, growth %+ld KiB (target: within 1024 KiB) %s%s\n",
                  h.name.c_str(), churnProcesses * churnRequests, churnProcesses, c.seconds, c.warmKib, c.endKib,
                  growth, std::labs(growth) <= 1024 ? "met" : "NOT MET", c.ok ? "" : " (some clients failed)");
    }
  }
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  for (const auto& h : gHelpers) {
    ::kill(h.pid, SIGTERM);
    ::waitpid(h.pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
