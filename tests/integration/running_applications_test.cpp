#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "platform/RunningApplications.h"
#include "support/TempRoot.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using lv::test::TempRoot;
using Event = std::pair<std::string, bool>;

constexpr auto kNoPolling = std::chrono::hours(1);

// Other test processes of this build may run fixtures at the same time; ours carry our pid.
std::string idFor(const std::string& name) {
  return "com.lv.test." + std::to_string(::getpid()) + "." + name;
}

// A copy of /bin/sleep at <bundle>/Contents/MacOS/<exe>, with Contents/Info.plist
// holding `info`. Returns the executable.
fs::path makeBundle(const TempRoot& root, const std::string& bundle, const std::string& exe,
                    const nlohmann::json& info, const std::string& executableDir = "Contents/MacOS") {
  const fs::path dir = root / bundle;
  fs::create_directories(dir / executableDir);
  if (!info.is_null()) EXPECT_TRUE(lv::plist::writeFileAtomically(dir / "Contents/Info.plist", info));
  const fs::path executable = dir / executableDir / exe;
  fs::copy_file("/bin/sleep", executable);
  fs::permissions(executable, fs::perms::owner_all);
  return executable;
}

fs::path makeApp(const TempRoot& root, const std::string& name) {
  return makeBundle(root, "/Applications/" + name + ".app", name,
                    {{"CFBundleIdentifier", idFor(name)}, {"CFBundleExecutable", name}});
}

// A started process, killed and reaped at the end of the scope.
class Process {
 public:
  explicit Process(const fs::path& executable) : Process(executable, {"1000"}) {}
  // With these arguments after the program's name and, when given, this environment and
  // this descriptor as standard input.
  Process(const fs::path& executable, std::vector<std::string> args, const std::vector<std::string>* env = nullptr,
          int input = -1) {
    args.insert(args.begin(), executable.string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env ? *env : std::vector<std::string>{};
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ), 0)
        << executable;
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns when the exec has begun; once the arguments show, it is done and a
    // scan right after sees the app as it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto arguments = [this] {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    while (pid_ > 0 && arguments().empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Process() {
    kill();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Kills and waits until it is dead, but leaves it a zombie as an unattentive parent would.
  void kill() {
    if (pid_ <= 0 || dead_) return;
    ::kill(pid_, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    dead_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool dead_ = false;
};

// Collects the reports about this test's fixtures.
class Recorder {
 public:
  lv::RunningApplications::Callback callback() {
    return [this](const std::string& id, bool launched) {
      if (id.rfind(idFor(""), 0) != 0) return;
      std::lock_guard lock(mutex_);
      events_.emplace_back(id, launched);
      changed_.notify_all();
    };
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // For the watcher's own thread: the first report, or nothing after a generous deadline.
  std::vector<Event> awaitSome() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !events_.empty(); });
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

TEST(RunningApplications, ReportsLaunchAndTerminationByBundleIdentifier) {
  TempRoot root;
  const auto viewer = makeApp(root, "Viewer");
  const auto editor = makeApp(root, "Editor");
  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);
  EXPECT_TRUE(recorder.take().empty());

  Process first(viewer);
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Viewer"), true}}));
  watcher->scanNow();
  EXPECT_TRUE(recorder.take().empty()) << "a running app is reported once";

  // Each process counts, also a second instance of the same app.
  Process second(viewer);
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Viewer"), true}}));

  // Terminations come before launches within one scan.
  first.kill();
  Process third(editor);
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Viewer"), false}, {idFor("Editor"), true}}));

  second.kill();
  third.kill();
  watcher->scanNow();
  auto last = recorder.take();
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<Event>{{idFor("Editor"), false}, {idFor("Viewer"), false}}));
}

TEST(RunningApplications, WhatAlreadyRunsIsReportedBeforeTheWatcherIsReturned) {
  TempRoot root;
  Process a(makeApp(root, "Earlier"));
  Process b(makeApp(root, "Later"));
  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);
  const auto initial = recorder.take();
  // In start order; same-tick starts may tie, so only the set is certain then.
  ASSERT_EQ(initial.size(), 2u);
  EXPECT_TRUE((initial == std::vector<Event>{{idFor("Earlier"), true}, {idFor("Later"), true}}) ||
              (initial == std::vector<Event>{{idFor("Later"), true}, {idFor("Earlier"), true}}));
  watcher->scanNow();
  EXPECT_TRUE(recorder.take().empty());
}

TEST(RunningApplications, ProcessesOutsideAnIdentifiedBundleAreIgnored) {
  TempRoot root;
  const nlohmann::json withId = {{"CFBundleIdentifier", idFor("Ignored")}};
  struct Case {
    const char* what;
    fs::path executable;
  };
  const Case cases[] = {
      {"plain program", makeBundle(root, "/usr/bin", "plain", nullptr, ".")},
      {"bundle folder without .app",
       makeBundle(root, "/Applications/Folder", "Folder", withId)},
      {"only \".app\" as the name", makeBundle(root, "/Applications/.app", "Dot", withId)},
      {"executable outside Contents/MacOS",
       makeBundle(root, "/Applications/Res.app", "Res", withId, "Contents/Resources")},
      {"executable below Contents/MacOS",
       makeBundle(root, "/Applications/Deep.app", "Deep", withId, "Contents/MacOS/sub")},
      {"no Info.plist", makeBundle(root, "/Applications/Bare.app", "Bare", nullptr)},
      {"no CFBundleIdentifier",
       makeBundle(root, "/Applications/Anon.app", "Anon", {{"CFBundleExecutable", "Anon"}})},
      {"identifier not a string",
       makeBundle(root, "/Applications/Num.app", "Num", {{"CFBundleIdentifier", 42}})},
      {"empty identifier", makeBundle(root, "/Applications/Empty.app", "Empty", {{"CFBundleIdentifier", ""}})},
  };
  root.write("/Applications/Broken.app/Contents/Info.plist", "<plist><dict><key>");
  const auto broken = makeBundle(root, "/Applications/Broken.app", "Broken", nullptr);

  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);
  std::vector<std::unique_ptr<Process>> running;
  for (const auto& c : cases) running.push_back(std::make_unique<Process>(c.executable));
  running.push_back(std::make_unique<Process>(broken));
  // Alongside, one proper app shows that the scan does see this test's processes.
  Process control(makeApp(root, "Control"));
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Control"), true}}));

  running.clear();
  watcher->scanNow();
  EXPECT_TRUE(recorder.take().empty());
}

std::string executableOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST(RunningApplications, AProcessIsTheAppItHasExecdLast) {
  TempRoot root;
  // A launcher-like app: a copy of the shell that execs the next app when told.
  const auto shell = makeBundle(root, "/Applications/Launcher.app", "Launcher",
                                {{"CFBundleIdentifier", idFor("Launcher")}});
  fs::remove(shell);
  fs::copy_file("/bin/sh", shell);
  const auto target = makeApp(root, "Target");
  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);

  int go[2], exec[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe2(exec, O_CLOEXEC), 0);
  const std::string launcher = shell.string();
  const std::string script = "read line; exec '" + target.string() + "' 1000";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(go[0], STDIN_FILENO);
    char byte;
    (void)!::read(STDIN_FILENO, &byte, 1);
    char* const argv[] = {const_cast<char*>(launcher.c_str()), const_cast<char*>("-c"),
                          const_cast<char*>(script.c_str()), nullptr};
    ::execv(launcher.c_str(), argv);
    ::_exit(127);
  }
  ::close(go[0]);
  ::close(exec[1]);

  // First a fork of this test, with the pid and start time of the apps it becomes.
  watcher->scanNow();
  EXPECT_TRUE(recorder.take().empty());

  (void)!::write(go[1], "x", 1);
  char byte;
  ASSERT_EQ(::read(exec[0], &byte, 1), 0) << "end of file once the exec closed the pipe";
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Launcher"), true}}));

  (void)!::write(go[1], "\n", 1);
  // The shell's exec gives no signal of its own; its outcome is visible in /proc.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (executableOf(child) != target.string() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(executableOf(child), target.string());
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Launcher"), false}, {idFor("Target"), true}}));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(go[1]);
  ::close(exec[0]);
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Target"), false}}));
}

TEST(RunningApplications, AnAppReplacedOnDiskWhileRunningStaysTheSameProcess) {
  TempRoot root;
  const auto app = makeApp(root, "Updated");
  Process running(app);
  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Updated"), true}}));

  // An update swaps the executable; the running one now reads as "... (deleted)".
  fs::remove(app);
  fs::copy_file("/bin/sleep", app);
  watcher->scanNow();
  EXPECT_TRUE(recorder.take().empty());

  running.kill();
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Updated"), false}}));
}

TEST(RunningApplications, AWatcherForARootSeesOnlyTheAppsStartedForIt) {
  TempRoot root, other;
  const auto app = makeApp(root, "Ours");
  const auto stranger = makeApp(root, "Theirs");
  const auto unset = makeApp(root, "Unset");
  // A shell waiting for a line that never comes: it carries "--root" among its arguments
  // and starts nothing of its own.
  const auto argued = makeBundle(root, "/Applications/Argued.app", "Argued", {{"CFBundleIdentifier", idFor("Argued")}});
  fs::remove(argued);
  fs::copy_file("/bin/sh", argued);
  const std::vector<std::string> ourEnv = {"LUMIVANE_ROOT=" + root.path().string() + "/"};
  const std::vector<std::string> otherEnv = {"LUMIVANE_ROOT=" + other.path().string()};
  const std::vector<std::string> noEnv;
  Process ours(app, {"1000"}, &ourEnv);
  Process theirs(stranger, {"1000"}, &otherEnv);
  Process plain(unset, {"1000"}, &noEnv);
  int never[2];
  ASSERT_EQ(::pipe2(never, O_CLOEXEC), 0);
  // The argument wins over the environment, as in our programs.
  Process byArgument(argued, {"-c", "read line", "sh", "--root", root.path().string()}, &otherEnv, never[0]);
  ::close(never[0]);

  auto sorted = [](std::vector<Event> events) {
    std::sort(events.begin(), events.end());
    return events;
  };
  Recorder forRoot, forMachine, forAll;
  auto rootWatcher = lv::watchRunningApplications(forRoot.callback(), kNoPolling, root.path());
  auto machineWatcher = lv::watchRunningApplications(forMachine.callback(), kNoPolling, fs::path("/"));
  auto allWatcher = lv::watchRunningApplications(forAll.callback(), kNoPolling);
  EXPECT_EQ(sorted(forRoot.take()), (std::vector<Event>{{idFor("Argued"), true}, {idFor("Ours"), true}}));
  EXPECT_EQ(forMachine.take(), (std::vector<Event>{{idFor("Unset"), true}}));
  EXPECT_EQ(forAll.take().size(), 4u);

  theirs.kill();
  ours.kill();
  rootWatcher->scanNow();
  EXPECT_EQ(forRoot.take(), (std::vector<Event>{{idFor("Ours"), false}}));
  ::close(never[1]);
}

// The watcher's thread looks again each time its interval of clock time has passed, and
// only then, while observed.
TEST(RunningApplications, TheWatchersThreadReportsOnEachTickOfItsClock) {
  TempRoot root;
  const auto app = makeApp(root, "Polled");
  Recorder recorder;
  auto clock = std::make_shared<lv::ManualClock>();
  auto watcher = lv::watchRunningApplications(recorder.callback(), std::chrono::seconds(1), std::nullopt, clock);
  const auto observation = watcher->observe();

  Process running(app);
  ASSERT_TRUE(clock->awaitWaitingThreads(1));
  EXPECT_TRUE(recorder.take().empty()) << "no tick yet";
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(recorder.awaitSome(), (std::vector<Event>{{idFor("Polled"), true}}));
  running.kill();
  ASSERT_TRUE(clock->awaitWaitingThreads(1));
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(recorder.awaitSome(), (std::vector<Event>{{idFor("Polled"), false}}));
}

// Nobody observing: the watcher's thread waits for nobody's clock; an observation starts
// the looks, and the last one let go ends them.
TEST(RunningApplications, TheWatcherLooksOnlyWhileObserved) {
  TempRoot root;
  const auto app = makeApp(root, "Observed");
  Recorder recorder;
  auto clock = std::make_shared<lv::ManualClock>();
  auto watcher = lv::watchRunningApplications(recorder.callback(), std::chrono::seconds(1), std::nullopt, clock);
  // A wait for something that must not happen: bounded, and short.
  constexpr auto kNotWaiting = std::chrono::milliseconds(300);
  EXPECT_FALSE(clock->awaitWaitingThreads(1, kNotWaiting)) << "not observed: no timer";

  Process running(app);
  auto first = watcher->observe();
  auto second = watcher->observe();
  ASSERT_TRUE(clock->awaitWaitingThreads(1));
  first.reset();
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(recorder.awaitSome(), (std::vector<Event>{{idFor("Observed"), true}}));
  ASSERT_TRUE(clock->awaitWaitingThreads(1)) << "one observation is still held";

  second.reset();
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(clock->awaitWaitingThreads(1, kNotWaiting)) << "nobody observes any more";
  running.kill();
  clock->advance(std::chrono::seconds(5));
  EXPECT_TRUE(recorder.take().empty());
  watcher->scanNow();
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Observed"), false}}));
}

// A question answered from a look made now.
TEST(RunningApplications, IsRunningLooksNow) {
  TempRoot root;
  const auto app = makeApp(root, "Asked");
  Recorder recorder;
  auto watcher = lv::watchRunningApplications(recorder.callback(), kNoPolling);
  EXPECT_FALSE(watcher->isRunning(idFor("Asked")));
  {
    Process running(app);
    EXPECT_TRUE(watcher->isRunning(idFor("Asked")));
    EXPECT_EQ(recorder.take(), (std::vector<Event>{{idFor("Asked"), true}}));
    running.kill();
    EXPECT_FALSE(watcher->isRunning(idFor("Asked")));
  }
  EXPECT_FALSE(watcher->isRunning("com.lv.test.nothing"));
}

// A noticed bundle needs no observer: made after the watcher started, its start is seen,
// it is watched while it runs, and the looks end after it has quit.
TEST(RunningApplications, ANoticedBundleIsSeenWithoutAnObserver) {
  TempRoot root;
  Recorder recorder;
  auto clock = std::make_shared<lv::ManualClock>();
  const fs::path bundle = root / "/Applications/Noticed.app";
  auto watcher = lv::watchRunningApplications(recorder.callback(), std::chrono::seconds(1), std::nullopt, clock,
                                              {bundle});
  const auto app = makeApp(root, "Noticed");
  Process running(app);
  ASSERT_TRUE(clock->awaitWaitingThreads(1)) << "the start was noticed";
  std::vector<Event> seen;
  for (int tick = 0; tick < 10 && seen.empty(); ++tick) {
    ASSERT_TRUE(clock->awaitWaitingThreads(1));
    clock->advance(std::chrono::seconds(1));
    for (auto& e : recorder.awaitSome()) seen.push_back(e);
  }
  EXPECT_EQ(seen, (std::vector<Event>{{idFor("Noticed"), true}}));
  // Still looking while it runs, however long.
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(clock->awaitWaitingThreads(1)) << tick;
    clock->advance(std::chrono::seconds(1));
  }
  running.kill();
  seen.clear();
  for (int tick = 0; tick < 10 && seen.empty(); ++tick) {
    ASSERT_TRUE(clock->awaitWaitingThreads(1));
    clock->advance(std::chrono::seconds(1));
    for (auto& e : recorder.awaitSome()) seen.push_back(e);
  }
  EXPECT_EQ(seen, (std::vector<Event>{{idFor("Noticed"), false}}));
  int ticks = 0;
  while (clock->awaitWaitingThreads(1, std::chrono::milliseconds(300)) && ticks < 10) {
    clock->advance(std::chrono::seconds(1));
    ++ticks;
  }
  EXPECT_LT(ticks, 10) << "the looks end once nothing noticed runs";
}

}  // namespace
