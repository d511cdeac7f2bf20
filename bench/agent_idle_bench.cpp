// An idle agent: started under a temporary root (hubsim and helper beside it) and left
// alone with no flow running. Counted from /proc/<pid>/task/*/status: the voluntary
// context switches of every thread of the agent (each one a wake-up of that thread), and
// the agent's resident memory against a bare QGuiApplication and a bare menu-bar
// application (an icon and its menu) measured in the same run.
// The time is split into 5 windows, both programs measured in each; figures are medians.
//
//   agent_idle_bench [--seconds N] [--headless]
//     --seconds   the whole idle time (default 120)
//     --headless  the agent without its Qt front end (default: Qt, offscreen platform)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "support/AgentHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Voluntary context switches per thread ("<tid> <name>").
std::map<std::string, long> switchesOf(pid_t pid) {
  std::map<std::string, long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line, name;
    long voluntary = -1;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::stol(line.substr(24));
    }
    if (voluntary >= 0) out[task.path().filename().string() + " " + name] = voluntary;
  }
  return out;
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }

// Wake-ups in a window: threads that exist at both ends, and those born meanwhile in full.
long wakeUps(const std::map<std::string, long>& before, const std::map<std::string, long>& after,
             std::map<std::string, long>* perThread) {
  long total = 0;
  for (const auto& [thread, count] : after) {
    const auto it = before.find(thread);
    const long delta = count - (it == before.end() ? 0 : it->second);
    if (delta > 0 && perThread != nullptr) (*perThread)[thread] += delta;
    total += std::max(0L, delta);
  }
  return total;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

pid_t startBareApplication(const char* name) {
  const auto program = lv::test::builtProgram(std::string("bench/") + name);
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(5, std::atoi(argv[++i]));
    } else if (arg == "--headless") {
      headless = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--headless]\n", argv[0]);
      return 2;
    }
  }
  lv::bench::printLoadAverage("at the start");
  lv::test::AgentHarness h(lv::test::AgentOptions{.desktop = !headless});
  const pid_t agent = h.agentPid();
  const pid_t bare = startBareApplication("bench_bare_gui_application");
  const pid_t menuBar = startBareApplication("bench_bare_menu_bar_application");
  if (agent <= 0 || bare <= 0 || menuBar <= 0) {
    std::fprintf(stderr, "could not start the programs\n");
    return 1;
  }
  // The end of startup: the initial Hub work and the window's delayed states.
  std::this_thread::sleep_for(std::chrono::seconds(5));

  constexpr int kWindows = 5;
  const auto window = std::chrono::milliseconds(seconds * 1000 / kWindows);
  std::vector<long> agentWakeUps, bareWakeUps, agentRss, bareRss, menuBarRss;
  std::map<std::string, long> perThread;
  for (int w = 0; w < kWindows; ++w) {
    const auto agentBefore = switchesOf(agent);
    const auto bareBefore = switchesOf(bare);
    std::this_thread::sleep_for(window);
    agentWakeUps.push_back(wakeUps(agentBefore, switchesOf(agent), &perThread));
    bareWakeUps.push_back(wakeUps(bareBefore, switchesOf(bare), nullptr));
    agentRss.push_back(residentKiB(agent));
    bareRss.push_back(residentKiB(bare));
    menuBarRss.push_back(residentKiB(menuBar));
    std::printf("window %d (%lld s): agent %ld wake-ups, %ld KiB; bare QGuiApplication %ld wake-ups, %ld KiB\n",
                w + 1, static_cast<long long>(window.count() / 1000), agentWakeUps.back(), agentRss.back(),
                bareWakeUps.back(), bareRss.back());
  }
  // Where the memory is: the heap and stacks, the mapped libraries.
  for (const auto& [who, pid] : {std::pair<const char*, pid_t>{"agent", agent},
                                 {"bare QGuiApplication", bare},
                                 {"bare menu-bar application", menuBar}})
    std::printf("%s: RssAnon %ld KiB, RssFile %ld KiB, %ld threads\n", who, statusKiB(pid, "RssAnon"),
                statusKiB(pid, "RssFile"), statusKiB(pid, "Threads"));
  for (const pid_t pid : {bare, menuBar}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  const long wakes = median(agentWakeUps);
  std::printf("agent (%s), idle %d s: %ld wake-ups over the whole time (median window %ld) (target: 0) %s\n",
              headless ? "headless" : "Qt, offscreen", seconds,
              [&] { long s = 0; for (long v : agentWakeUps) s += v; return s; }(), wakes,
              std::all_of(agentWakeUps.begin(), agentWakeUps.end(), [](long v) { return v == 0; }) ? "met"
                                                                                                   : "NOT MET");
  for (const auto& [thread, count] : perThread) std::printf("  thread %s: %ld wake-ups\n", thread.c_str(), count);
  std::printf("bare QGuiApplication: %ld wake-ups over the whole time\n",
              [&] { long s = 0; for (long v : bareWakeUps) s += v; return s; }());
  const double ratio = static_cast<double>(median(agentRss)) / static_cast<double>(median(bareRss));
  std::printf("agent RSS / bare QGuiApplication RSS: %ld KiB / %ld KiB = %.3fx (target: at most 1.30x) %s\n",
              median(agentRss), median(bareRss), ratio, ratio <= 1.3 ? "met" : "NOT MET");
  // The icon and its menu need the widgets, which a bare QGuiApplication never loads.
  std::printf("agent RSS / bare menu-bar application RSS (icon and menu): %ld KiB / %ld KiB = %.3fx\n",
              median(agentRss), median(menuBarRss),
              static_cast<double>(median(agentRss)) / static_cast<double>(median(menuBarRss)));
  lv::bench::printLoadAverage("at the end");
  return 0;
}
