// Round trip of sendSudoCommand("true") through the real helper against a bare socket
// ping-pong of the same frame sizes, and the helper's own share once /bin/sh is taken out
// ("[]" is a document the helper verifies, parses and answers without running anything).
// The client first loads the libraries the agent's front end loads, so the helper checks
// as many mapped files per message as it does for the agent (the bench alone maps about
// ten; "mapped_files" reports the count).
//
//   helper_roundtrip_bench --helper PATH/com.lv.uk.VaneHelper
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "core/helper/HelperClient.h"
#include "core/helper/HelperProtocol.h"

extern char** environ;
namespace proto = lv::helper_protocol;

namespace {

std::string gSocket;
std::string gRoot;  // the helper serves this root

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
    benchmark::DoNotOptimize(manager.sendSudoCommand("[]", retval));
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  state.counters["mapped_files"] = static_cast<double>(mappedFiles());
}

// Several clients at once, each on its own connection, as one user may hold them.
void BM_VerifiedRequestsConcurrent(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand("[]", retval));
  state.SetItemsProcessed(state.iterations());
}

void BM_SendSudoCommandTrue(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand("true", retval));
}

void BM_HelperWithoutShell(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket, gRoot);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand("[]", retval));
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
  const std::string request = *proto::encodeRequest({"true"});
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
BENCHMARK(BM_HelperWithoutShell)->UseRealTime();
BENCHMARK(BM_VerifiedRequestLatency)->UseRealTime();
BENCHMARK(BM_VerifiedRequestsConcurrent)->Threads(8)->UseRealTime();
BENCHMARK(BM_SendSudoCommandTrue)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string helper;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--helper") helper = argv[i + 1];
  if (helper.empty()) {
    std::fprintf(stderr, "usage: %s --helper PATH [benchmark options]\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/lvbench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  gRoot = dir;
  gSocket = std::string(dir) + "/helper.sock";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const char* args[] = {helper.c_str(), "--root", dir, "--socket", gSocket.c_str(), "--allow-client", self.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, helper.c_str(), &actions, nullptr, const_cast<char**>(args), environ) != 0) return 1;
  for (int i = 0; i < 1000 && !proto::connectTo(gSocket).valid(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  loadTheAgentsLibraries();
  benchmark::Initialize(&argc, argv);
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("helper round trip without a shell / bare socket ping-pong", {"BM_HelperWithoutShell/real_time"},
                      {"BM_BareSocketPingPong/real_time"}, 0);
  reporter.printRatio("sendSudoCommand(\"true\") / bare socket ping-pong", {"BM_SendSudoCommandTrue/real_time"},
                      {"BM_BareSocketPingPong/real_time"}, 0);
  benchmark::Shutdown();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
