/*
 * Tests for the executor. Counted background tasks raise an operation counter while they run and
 * log its value before the raise. The counter comes back down even when a task throws, and it
 * never goes below zero, even under submissions from several threads. Main-thread work and delayed
 * work run on the main loop in the order they fall due.
 */
#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/exec/Execution.h"
#include "core/log/Log.h"
#include "platform/RunLoop.h"

using namespace std::chrono_literals;

namespace {

// Collects the log lines of one test.
class LogCapture {
 public:
  // Swaps the global logger for one that writes only the bare message to a string stream at trace
  // level. The destructor puts the previous logger back, so later tests log as before.
  LogCapture() : previous_(lv::log::logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    lv::log::setLogger(logger);
  }
  ~LogCapture() { lv::log::setLogger(previous_); }
  // Flushing first ensures that lines still held by the logger are in the stream before it is
  // read.
  std::string text() {
    lv::log::logger()->flush();
    return lines_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream lines_;
};

// Members are initialised in declaration order, so the clock exists before the loop reads it, and
// both queues exist before the executor takes them.
struct Fixture {
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop mainLoop{clock};
  lv::BackgroundQueue background{"com.ts.uk.Lumivane.syncQueue"};
  lv::Executor executor{mainLoop, background};
};

}  // namespace

// A counted task sees 1 inside itself, and an uncounted one sees 0. Both leave the counter at 0.
// The logged value is the count before the raise, so it reads 0. The first and last match of the
// phrase fall at the same offset only when there is exactly one such line.
TEST(Executor, CountedTaskRaisesTheCounterWhileItRunsAndLogsTheCountBefore) {
  LogCapture log;
  Fixture f;
  struct Case {
    bool counted;
    int seenInside;
  };
  const std::vector<Case> cases = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    int seen = -1;
    f.executor.executeInBackground([&] { seen = f.executor.numberOfOperationsInQueue(); }, c.counted);
    f.background.drain();
    EXPECT_EQ(seen, c.seenInside) << "counted=" << c.counted;
    EXPECT_EQ(f.executor.numberOfOperationsInQueue(), 0) << "counted=" << c.counted;
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("An operation added in queue: 0\n"), std::string::npos) << text;
  // Only the counted task logs.
  EXPECT_EQ(text.find("An operation added in queue"), text.rfind("An operation added in queue"));
}

// The first task holds the background queue until release, so all three submissions happen before
// any of them runs. Each task therefore sees 3, and the logs show the counts 0, 1 and 2 from
// before each raise.
TEST(Executor, CountedTasksQueuedTogetherAllCountUntilTheGroupEmpties) {
  LogCapture log;
  Fixture f;
  std::promise<void> release;
  auto released = release.get_future().share();
  f.background.async([released] { released.wait(); });
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i)
    f.executor.executeInBackground([&] { seen.push_back(f.executor.numberOfOperationsInQueue()); }, true);
  release.set_value();
  f.background.drain();
  // All three steps ran before the first task, so each task sees all three counted.
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(f.executor.numberOfOperationsInQueue(), 0);
  const std::string text = log.text();
  for (const char* line : {"An operation added in queue: 0", "An operation added in queue: 1",
                           "An operation added in queue: 2"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The exception ends the task early, yet the counter is expected back at 0.
TEST(Executor, TaskThatEndsByExceptionStillBringsTheCounterDown) {
  Fixture f;
  f.executor.executeInBackground([] { throw std::runtime_error("ended early"); }, true);
  f.background.drain();
  EXPECT_EQ(f.executor.numberOfOperationsInQueue(), 0);
}

// The task lowers the counter from 1 to 0 itself. The test requires completion to leave it at 0
// rather than -1.
TEST(Executor, CompletionLeavesACounterAlreadyLoweredElsewhereAtZero) {
  Fixture f;
  // Another party (the pre-deploy checks) lowers the counter during the task.
  f.executor.executeInBackground([&] { f.executor.operationCounter().decrementIfPositive(); }, true);
  f.background.drain();
  EXPECT_EQ(f.executor.numberOfOperationsInQueue(), 0);
}

// Four threads each submit 300 tasks. (i + t) % 3 is 0 for exactly 100 values of i per thread, so
// 800 tasks are counted and 400 are not. The watcher polls the counter all along for any negative
// value.
TEST(Executor, CounterStaysSoundUnderSubmissionsFromManyThreads) {
  LogCapture log;  // keeps the many log lines out of the test output
  Fixture f;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::atomic<int> countedRan{0}, uncountedRan{0};
  std::atomic<bool> countedSawZero{false};
  std::atomic<bool> sawNegative{false};
  std::atomic<bool> stopWatching{false};

  std::thread watcher([&] {
    while (!stopWatching)
      if (f.executor.numberOfOperationsInQueue() < 0) sawNegative = true;
  });
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t)
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const bool counted = (i + t) % 3 != 0;
        f.executor.executeInBackground(
            [&, counted] {
              const int now = f.executor.numberOfOperationsInQueue();
              if (now < 0) sawNegative = true;
              if (counted) {
                // A counted task runs while its own raise is in effect, so reading less than 1
                // would mean the count was lost.
                if (now < 1) countedSawZero = true;
                ++countedRan;
              } else {
                ++uncountedRan;
              }
            },
            counted);
      }
    });
  for (auto& s : submitters) s.join();
  f.background.drain();
  stopWatching = true;
  watcher.join();

  int expectedCounted = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) expectedCounted += (i + t) % 3 != 0 ? 1 : 0;
  EXPECT_EQ(countedRan.load(), expectedCounted);
  EXPECT_EQ(uncountedRan.load(), kThreads * kPerThread - expectedCounted);
  EXPECT_FALSE(countedSawZero.load());
  EXPECT_FALSE(sawNegative.load());
  EXPECT_EQ(f.executor.numberOfOperationsInQueue(), 0);
}

// The two immediate posts run first, and runPending reports 2. At 999 ms only the 100 ms task has
// come due. The 1000 ms task waits for the last millisecond. offMain catches any task that ran off
// the main loop's thread.
TEST(Executor, MainThreadAndDelayedTasksRunOnTheMainLoopInDueOrder) {
  Fixture f;
  std::vector<std::string> order;
  std::atomic<bool> offMain{false};
  auto onMain = [&](std::string name) {
    return [&, name] {
      if (!f.mainLoop.isMainThread()) offMain = true;
      order.push_back(name);
    };
  };
  f.executor.delayForMs(1000, onMain("hide-delayed"));
  f.executor.delayForMs(100, onMain("level-normal"));
  // A background task hops back to the main thread, as every window change does.
  f.executor.executeInBackground([&] { f.executor.executeInMainThread(onMain("from-background")); }, true);
  f.background.drain();
  f.executor.executeInMainThread(onMain("direct"));

  EXPECT_EQ(f.mainLoop.runPending(), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{"from-background", "direct"}));
  f.mainLoop.advanceAndRun(*f.clock, 999ms);
  EXPECT_EQ(order.back(), "level-normal");
  f.mainLoop.advanceAndRun(*f.clock, 1ms);
  EXPECT_EQ(order.back(), "hide-delayed");
  EXPECT_FALSE(offMain.load());
}
