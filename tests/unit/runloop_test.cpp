/*
 * Tests RunLoop, a task queue ordered by due time on an injected clock. Most tests use a
 * ManualClock through Fixture and drive the loop with advanceAndRun and runPending, so no real
 * time passes. The last few run the blocking run() on the system clock, with posts coming from
 * another thread. Together they fix the order of delayed tasks, how time steps during an advance,
 * which thread runs tasks, how quit works, and that delays count elapsed time rather than
 * wall-clock dates.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/RunLoop.h"

using namespace std::chrono_literals;

namespace {

// Each Fixture has its own clock and loop, so cases share no pending tasks.
struct Fixture {
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  std::vector<std::string> order;

  // The task appends name to order and holds a pointer to this Fixture, so it has to run while the
  // fixture exists.
  lv::Task record(std::string name) {
    return [this, name] { order.push_back(name); };
  }
};

}  // namespace

TEST(RunLoop, DelayedTasksRunInDueTimeOrderAndTiesInPostOrder) {
  struct Post {
    std::int32_t ms;
    const char* name;
  };
  struct Case {
    const char* what;
    std::vector<Post> posts;
    std::vector<std::string> expected;
  };
  // Ties keep post order: y and w at 100 come before x and z at 200; a delay of -5 sorts ahead of
  // 50.
  const std::vector<Case> cases = {
      {"plain posts keep post order", {{0, "a"}, {0, "b"}, {0, "c"}}, {"a", "b", "c"}},
      {"later posted but sooner due runs first", {{300, "slow"}, {100, "fast"}, {0, "now"}}, {"now", "fast", "slow"}},
      {"same due time keeps post order", {{200, "x"}, {100, "y"}, {200, "z"}, {100, "w"}}, {"y", "w", "x", "z"}},
      {"negative delay counts as now", {{50, "later"}, {-5, "neg"}}, {"neg", "later"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& p : c.posts) f.loop.postDelayed(p.ms, f.record(p.name));
    // One second covers every delay, so each case must leave the queue empty.
    f.loop.advanceAndRun(*f.clock, 1s);
    EXPECT_EQ(f.order, c.expected) << c.what;
    EXPECT_EQ(f.loop.pendingCount(), 0u) << c.what;
  }
}

TEST(RunLoop, AdvanceStepsTimeToEachTaskSoChainedDelaysInterleave) {
  Fixture f;
  const auto start = f.clock->now();
  std::vector<std::chrono::milliseconds> seenAt;
  auto note = [&](std::string name) {
    f.order.push_back(std::move(name));
    seenAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(f.clock->now() - start));
  };
  // The chained task is posted while the task due at 500 runs, so its 1000ms count from 500.
  f.loop.postDelayed(500, [&] {
    note("first");
    f.loop.postDelayed(1000, [&] { note("chained"); });  // due at 1500
  });
  f.loop.postDelayed(1200, [&] { note("middle"); });
  f.loop.postDelayed(5000, [&] { note("beyond"); });

  // advanceAndRun sets the clock to each due time in turn before running that task, so chained
  // (1500) runs after middle (1200) in the same advance; the result is the number of tasks run,
  // and the clock ends at the full 2000ms.
  EXPECT_EQ(f.loop.advanceAndRun(*f.clock, 2000ms), 3u);
  EXPECT_EQ(f.order, (std::vector<std::string>{"first", "middle", "chained"}));
  EXPECT_EQ(seenAt, (std::vector<std::chrono::milliseconds>{500ms, 1200ms, 1500ms}));
  EXPECT_EQ(f.clock->now() - start, 2000ms);
  EXPECT_EQ(f.loop.pendingCount(), 1u);

  // beyond is due at 5000; 2000 + 2999 leaves it 1ms short.
  EXPECT_EQ(f.loop.advanceAndRun(*f.clock, 2999ms), 0u);
  EXPECT_EQ(f.loop.advanceAndRun(*f.clock, 1ms), 1u);
  EXPECT_EQ(f.order.back(), "beyond");
}

TEST(RunLoop, RunPendingRunsOnlyDueTasksIncludingOnesTheyPostForNow) {
  Fixture f;
  f.loop.post([&] {
    f.order.push_back("outer");
    f.loop.post(f.record("inner"));
    f.loop.postDelayed(10, f.record("later"));
  });
  // runPending also runs inner, posted during the pass with no delay, but not later, so the count
  // is 2.
  EXPECT_EQ(f.loop.runPending(), 2u);
  EXPECT_EQ(f.order, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(f.loop.pendingCount(), 1u);
  f.clock->advance(9ms);
  EXPECT_EQ(f.loop.runPending(), 0u);
  f.clock->advance(1ms);
  EXPECT_EQ(f.loop.runPending(), 1u);
}

TEST(RunLoop, AdvanceRefusesAnotherClock) {
  Fixture f;
  lv::ManualClock other;
  f.loop.postDelayed(10, f.record("never"));
  // Advancing a clock other than the loop's throws before any task runs.
  EXPECT_THROW(f.loop.advanceAndRun(other, 1s), std::invalid_argument);
  EXPECT_TRUE(f.order.empty());
}

TEST(RunLoop, RunServesPostsFromOtherThreadsOnItsOwnThreadUntilQuit) {
  lv::RunLoop loop(lv::systemClock());
  // A far-future task must not keep run() from seeing new posts or quit().
  loop.postDelayed(std::numeric_limits<std::int32_t>::max(), [] { FAIL() << "far task ran"; });

  std::atomic<int> ran{0};
  std::atomic<bool> onMain{true};
  std::atomic<bool> posterIsMain{true};
  // The quit task is posted after the 100 tasks, so ran reaching 100 depends on equal-time posts
  // running in post order.
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      loop.post([&] {
        if (!loop.isMainThread()) onMain = false;
        ++ran;
      });
    // Asked on the poster thread, so it must be false; the loop was built and runs on the test
    // thread.
    posterIsMain = loop.isMainThread();
    loop.post([&] { loop.quit(); });
  });
  loop.run();
  poster.join();
  EXPECT_EQ(ran.load(), 100);
  EXPECT_TRUE(onMain.load());
  EXPECT_FALSE(posterIsMain.load());
  EXPECT_TRUE(loop.isMainThread());
  EXPECT_EQ(loop.pendingCount(), 1u);
}

TEST(RunLoop, QuitBeforeRunEndsTheNextRunAtOnceAndOnlyThatOne) {
  lv::RunLoop loop(lv::systemClock());
  // A quit before run is kept and ends the next run at once; the second run waits for its own
  // posted quit.
  loop.quit();
  loop.run();  // returns without waiting
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.post([&] { loop.quit(); });
  loop.run();
  EXPECT_EQ(ran, 1);
}

// The user sets the date back an hour (or forward) while delays are pending: they still
// fall due after their own length, and what is posted afterwards keeps its order.
TEST(RunLoop, SettingTheDateBackOrForwardNeitherHoldsUpNorHurriesDelays) {
  // Back an hour, forward an hour, and back a year.
  for (const auto jump : {-1h, 1h, -24h * 365}) {
    Fixture f;
    f.loop.postDelayed(2000, f.record("poll"));
    f.loop.advanceAndRun(*f.clock, 500ms);
    // poll has 1500ms left; the jump moves the date without any time passing.
    f.clock->set(f.clock->now() + jump);
    f.loop.postDelayed(1000, f.record("hide"));
    // The jump alone makes nothing due, in either direction.
    EXPECT_EQ(f.loop.runPending(), 0u);
    // hide (1000) has run; poll is still 1ms short.
    f.loop.advanceAndRun(*f.clock, 1499ms);
    EXPECT_EQ(f.order, std::vector<std::string>{"hide"});
    f.loop.advanceAndRun(*f.clock, 1ms);
    EXPECT_EQ(f.order, (std::vector<std::string>{"hide", "poll"}));
  }
}

// The real loop on the system clock keeps the same promise in real time: a short delay
// runs while the wall clock says anything at all.
TEST(RunLoop, RunWaitsOnTheSteadyClock) {
  auto clock = std::make_shared<lv::SystemClock>();
  lv::RunLoop loop{clock};
  const auto start = std::chrono::steady_clock::now();
  loop.postDelayed(20, [&] { loop.quit(); });
  loop.run();
  // Measured on steady_clock, so the system clock's wall time plays no part.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}
