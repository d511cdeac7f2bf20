// Stoppable waits on the clock: on the system clock a stop ends them at once; on the
// manual clock they last until the test has moved time past their end.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

using namespace std::chrono_literals;

TEST(SystemClockWait, EndsAtOnceWhenStopped) {
  lv::SystemClock clock;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the stop did not end the wait";
  EXPECT_FALSE(waiting.get());
}

TEST(SystemClockWait, ReportsAWaitThatRanItsCourse) {
  lv::SystemClock clock;
  std::stop_source stop;
  EXPECT_TRUE(clock.sleepFor(1ms, stop.get_token()));
}

TEST(ManualClockWait, LastsUntilTheClockIsMovedPastItsEnd) {
  lv::ManualClock clock;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(10s, stop.get_token()); });
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  clock.advance(9999ms);
  // Still waiting, and still counted: its end is ahead.
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(clock.waitingThreads(), 0u);
}

TEST(ManualClockWait, AWaitThatTheClockPassedIsNoLongerCountedBeforeItWakes) {
  lv::ManualClock clock;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(1s, stop.get_token()); });
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  clock.advance(1s);
  // What the test counts right after the step is what is still ahead, whether or not the
  // woken thread has run yet.
  EXPECT_EQ(clock.waitingThreads(), 0u);
  EXPECT_TRUE(waiting.get());
}

TEST(ManualClockWait, AStopEndsItWithoutMovingTime) {
  lv::ManualClock clock;
  const auto start = clock.now();
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(clock.now(), start);
}

TEST(ManualClockWait, ThePlainSleepStillAdvancesAndWakesWaiters) {
  lv::ManualClock clock;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(2s, stop.get_token()); });
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  clock.sleepFor(lv::Clock::Duration(2s));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(ManualClockWait, CountingGivesUpAfterItsDeadline) {
  lv::ManualClock clock;
  EXPECT_FALSE(clock.awaitWaitingThreads(1, 10ms));
}

}  // namespace

TEST(ManualClockWait, ASteadyWaitIgnoresTheDateBeingSetBack) {
  lv::ManualClock clock;
  std::stop_source stop;
  const auto steadyStart = clock.steadyNow();
  auto waiting = std::async(std::launch::async, [&] { return clock.sleepFor(10s, stop.get_token()); });
  ASSERT_TRUE(clock.awaitWaitingThreads(1));
  clock.set(clock.now() - 1h);
  EXPECT_EQ(clock.steadyNow(), steadyStart);
  clock.advance(10s);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(clock.steadyNow() - steadyStart, 10s);
}
