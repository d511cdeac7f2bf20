// Round trip of sendSudoCommand("true") through the real helper against a bare socket
// ping-pong of the same frame sizes, and the helper's own share once /bin/sh is taken out
// ("[]" is a document the helper verifies, parses and answers without running anything).
//
//   helper_roundtrip_bench --helper PATH/com.lv.uk.VaneHelper
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "core/HelperClient.h"
#include "core/HelperProtocol.h"

extern char** environ;
namespace proto = lv::helper_protocol;

namespace {

std::string gSocket;

void BM_SendSudoCommandTrue(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket);
  std::int64_t retval = 0;
  for (auto _ : state) benchmark::DoNotOptimize(manager.sendSudoCommand("true", retval));
}

void BM_HelperWithoutShell(benchmark::State& state) {
  lv::Jobblessamanager manager;
  manager.createConnection(gSocket);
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
