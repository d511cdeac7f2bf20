// A portal click as the user feels it: from the desktop starting `lumivane-url` with a
// signed "validate" URL until hubsim holds the validation answer, against curl posting
// the same body to the same endpoint (a process start and one HTTP exchange, the least
// any answer from a program of its own can cost). hubsim, the helper and the headless
// agent run under a temporary root, as the integration tests run them.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "support/AgentHarness.h"
#include "support/TempRoot.h"

extern char** environ;

namespace {

using lv::test::AgentHarness;
using Clock = std::chrono::steady_clock;

AgentHarness& harness() {
  static AgentHarness h;
  return h;
}

std::filesystem::path requestLog() { return harness().hubState() / "requests.jsonl"; }

std::uintmax_t sizeOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

// Waits until hubsim's request log holds a validation answer after byte `from`; told by
// the file system, so the wait ends within microseconds of the write.
bool waitForAnswer(std::uintmax_t from, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto file = requestLog();
  const int fd = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(fd, file.c_str(), IN_MODIFY);
  const auto end = Clock::now() + deadline;
  bool found = false;
  while (!found && Clock::now() < end) {
    if (sizeOf(file) > from) {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(from));
      std::stringstream rest;
      rest << in.rdbuf();
      const std::string text = rest.str();
      // Only whole lines count: the recorder may be between two writes.
      const auto last = text.rfind('\n');
      found = last != std::string::npos && text.substr(0, last).find("\"endpoint\":\"validation\"") != std::string::npos;
      if (found) break;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0) {
      char buffer[4096];
      (void)!::read(fd, buffer, sizeof buffer);
    }
  }
  ::close(fd);
  return found;
}

pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The environment the desktop gives the handler: the session's, with the console user.
std::vector<std::string> sessionEnvironment() {
  std::vector<std::string> env = {"LUMIVANE_CONSOLE_USER=student"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("LUMIVANE_", 0) != 0) env.emplace_back(*e);
  return env;
}

const std::string& handler() {
  static const std::string path = lv::test::builtProgram("bundles/Lumivane.app/Contents/MacOS/lumivane-url").string();
  return path;
}

// One click: the answer must reach hubsim, and the agent must be done with the flow
// before the next one.
bool click(benchmark::State* state) {
  auto& h = harness();
  const std::string url = h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "bench"}});
  const auto mark = h.lineCount();
  const auto from = sizeOf(requestLog());
  const auto begin = Clock::now();
  const pid_t pid = start({handler(), "--root", h.root().path().string(), url}, sessionEnvironment());
  const bool answered = pid > 0 && waitForAnswer(from);
  const auto end = Clock::now();
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (state != nullptr) state->SetIterationTime(std::chrono::duration<double>(end - begin).count());
  return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         h.waitForState("setValidationDataSentState", mark);
}

void BM_PortalClick(benchmark::State& state) {
  for (auto _ : state)
    if (!click(&state)) {
      state.SkipWithError("the click did not end in an answer at the Hub");
      break;
    }
}

// The body and address of the agent's last answer, for curl to post again.
struct Answer {
  std::string url;
  std::filesystem::path body;
};

const Answer& lastAnswer() {
  static const Answer answer = [] {
    static lv::test::TempRoot files;
    Answer a;
    auto requests = harness().hubRequests("validation");
    if (requests.empty()) return a;
    const auto& last = requests.back();
    a.url = harness().hubUrl() + last.value("target", "");
    a.body = files.path() / "body";
    std::ofstream(a.body, std::ios::binary) << last.value("body", "");
    return a;
  }();
  return answer;
}

void BM_CurlSameBody(benchmark::State& state) {
  const auto& answer = lastAnswer();
  if (answer.url.empty()) {
    state.SkipWithError("no answer to repeat");
    return;
  }
  for (auto _ : state) {
    const auto from = sizeOf(requestLog());
    const auto begin = Clock::now();
    const pid_t pid = start({"/usr/bin/curl", "-s", "--data-binary", "@" + answer.body.string(), answer.url},
                            sessionEnvironment());
    const bool answered = pid > 0 && waitForAnswer(from);
    const auto end = Clock::now();
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl's post did not reach hubsim");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
}

void BM_BareProcessStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto begin = Clock::now();
    const pid_t pid = start({"/bin/true"}, sessionEnvironment());
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("could not start /bin/true");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
}

constexpr int kClicks = 10;
BENCHMARK(BM_PortalClick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kClicks);
BENCHMARK(BM_CurlSameBody)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kClicks);
BENCHMARK(BM_BareProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kClicks);

}  // namespace

int main(int argc, char** argv) {
  if (!lv::bench::initialize(argc, argv)) return 1;
  lv::bench::RatioReporter reporter(lv::bench::RatioReporter::Clock::wall);
  // The first click stores the institution and its Hub and fills the key cache; the
  // clicks measured are the ones a user makes every day.
  if (!click(nullptr)) {
    std::fprintf(stderr, "the first click did not reach the Hub:\n%s\n", harness().agentLog().c_str());
    return 1;
  }
  lastAnswer();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string clicks = "BM_PortalClick/iterations:" + std::to_string(kClicks) + "/manual_time";
  const std::string curl = "BM_CurlSameBody/iterations:" + std::to_string(kClicks) + "/manual_time";
  const std::string bare = "BM_BareProcessStart/iterations:" + std::to_string(kClicks) + "/manual_time";
  if (const double t = reporter.time(clicks); t > 0)
    std::printf("portal click to the Hub's answer: %.2f ms median (target: at most 20 ms) %s\n", t / 1e6,
                t <= 20e6 ? "met" : "NOT MET");
  if (const double t = reporter.time(curl); t > 0) std::printf("curl posting the same body: %.2f ms\n", t / 1e6);
  if (const double t = reporter.time(bare); t > 0) std::printf("starting /bin/true alone: %.2f ms\n", t / 1e6);
  reporter.printRatio("portal click / curl posting the same body", {clicks.c_str()}, {curl.c_str()}, 0.65);
  lv::bench::printLoadAverage("at the end");
  benchmark::Shutdown();
  return 0;
}
