/*
 * Checks lv::BackgroundQueue, a serial queue that runs tasks one at a time on its own thread.
 * Plain tasks (async) and group tasks (groupAsync) share one submission order. Notify callbacks
 * (groupNotify) join the queue only once every group task so far has returned, or at once if the
 * group is empty. So a task queued while the group is still busy runs ahead of the notifies.
 * drain() waits for everything queued, and destruction does the same. The last two tests check
 * OperationCounter, which can be raised but never taken below zero, even from several threads.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/BackgroundQueue.h"

namespace {

// Records from the queue's thread only; read after drain().
struct Order {
  std::vector<std::string> names;
  // Capturing this ties each task to the Order, which must outlive drain(); names needs no lock
  // because only the queue's thread appends.
  lv::Task add(std::string name) {
    return [this, name] { names.push_back(name); };
  }
};

}  // namespace

// inFlight counts tasks running at once, so any value above 1 means two tasks overlapped; seen is
// a plain vector because only the queue's thread writes it before drain().
TEST(BackgroundQueue, RunsTasksOneAtATimeInSubmissionOrderOnItsOwnThread) {
  lv::BackgroundQueue queue("test.serial");
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> offQueue{false};
  std::vector<int> seen;
  for (int i = 0; i < 500; ++i) {
    auto task = [&, i] {
      if (++inFlight > 1) overlapped = true;
      if (!queue.isCurrent()) offQueue = true;
      seen.push_back(i);
      --inFlight;
    };
    // Even numbers go plain and odd numbers go to the group, so seen must still read 0..499 in
    // order across both kinds.
    if (i % 2 == 0) queue.async(task);
    else queue.groupAsync(task);
  }
  // After drain() returns, every task has run, so seen can be read from the test thread.
  queue.drain();
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(offQueue.load());
  // isCurrent is true only on the queue's own thread, never on the test's.
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
}

TEST(BackgroundQueue, NotifyOnEmptyGroupIsQueuedAtOnceBehindEarlierTasks) {
  lv::BackgroundQueue queue("test.notify-empty");
  Order order;
  queue.async(order.add("earlier"));
  // The group has no tasks, so the notify joins the queue at once, between "earlier" and "later".
  queue.groupNotify(order.add("notify"));
  queue.async(order.add("later"));
  queue.drain();
  EXPECT_EQ(order.names, (std::vector<std::string>{"earlier", "notify", "later"}));
}

TEST(BackgroundQueue, NotifyWaitsUntilEveryGroupTaskHasReturned) {
  lv::BackgroundQueue queue("test.notify-wait");
  Order order;
  std::promise<void> release;
  auto released = release.get_future().share();
  // group-1 blocks on the future, keeping the group busy while everything below is queued.
  queue.groupAsync([&, released] {
    released.wait();
    order.names.push_back("group-1");
  });
  queue.groupAsync(order.add("group-2"));
  queue.groupNotify(order.add("notify-a"));
  queue.groupNotify(order.add("notify-b"));
  // Queued while the group is still busy: ahead of the notifies.
  queue.async(order.add("plain"));
  // Released only after all submissions. Resulting order: group-1, group-2, then plain (queued
  // before the group emptied), then both notifies in the order they were registered.
  release.set_value();
  queue.drain();
  EXPECT_EQ(order.names, (std::vector<std::string>{"group-1", "group-2", "plain", "notify-a", "notify-b"}));
}

TEST(BackgroundQueue, WorkQueuedByAGroupTaskRunsBeforeTheNotify) {
  lv::BackgroundQueue queue("test.hand-on");
  Order order;
  queue.groupAsync([&] {
    order.names.push_back("step");
    // Queued while the group task is still running, so it lands ahead of the notify, which is
    // queued only after the task returns.
    queue.async(order.add("handed-on"));
  });
  queue.groupNotify(order.add("notify"));
  queue.drain();
  EXPECT_EQ(order.names, (std::vector<std::string>{"step", "handed-on", "notify"}));
}

TEST(BackgroundQueue, ThrowingTaskLeavesTheGroupAndTheQueueRunning) {
  lv::BackgroundQueue queue("test.throw");
  Order order;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Blocks the queue so the throwing task, notify and "after" are all queued before any runs.
  queue.async([released] { released.wait(); });
  // A thrown exception still counts as the task returning: the group empties and the queue keeps
  // going.
  queue.groupAsync([] { throw std::runtime_error("boom"); });
  queue.groupNotify(order.add("notify"));
  queue.async(order.add("after"));
  release.set_value();
  queue.drain();
  // "after" was queued before the group emptied, so it precedes the notify.
  EXPECT_EQ(order.names, (std::vector<std::string>{"after", "notify"}));
}

TEST(BackgroundQueue, DestructionFinishesQueuedTasksAndReleasedNotifies) {
  std::vector<std::string> names;
  {
    lv::BackgroundQueue queue("test.destroy");
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.async([released] { released.wait(); });
    // Each task appends to names by reference; names outlives the queue, which is destroyed at the
    // closing brace.
    for (int i = 0; i < 3; ++i) queue.groupAsync([&names, i] { names.push_back("task" + std::to_string(i)); });
    queue.groupNotify([&names] { names.push_back("notify"); });
    release.set_value();
  }
  // The destructor ran all three group tasks and then the notify released by the last of them.
  EXPECT_EQ(names, (std::vector<std::string>{"task0", "task1", "task2", "notify"}));
}

TEST(BackgroundQueue, DrainFromTheQueueItselfDoesNotDeadlock) {
  lv::BackgroundQueue queue("test.self-drain");
  bool ran = false;
  queue.async([&] {
    // A drain() on the queue's own thread must return rather than wait for the task that called
    // it.
    queue.drain();
    ran = true;
  });
  queue.drain();
  EXPECT_TRUE(ran);
}

TEST(OperationCounter, NeverGoesBelowZero) {
  lv::OperationCounter counter;
  // decrementIfPositive returns the value after the attempt; at zero it leaves the count at 0 and
  // returns 0.
  EXPECT_EQ(counter.decrementIfPositive(), 0);
  EXPECT_EQ(counter.value(), 0);
  EXPECT_EQ(counter.increment(), 1);
  EXPECT_EQ(counter.increment(), 2);
  EXPECT_EQ(counter.decrementIfPositive(), 1);
  EXPECT_EQ(counter.decrementIfPositive(), 0);
  EXPECT_EQ(counter.decrementIfPositive(), 0);
  EXPECT_EQ(counter.value(), 0);
}

TEST(OperationCounter, ConcurrentDecrementsStopAtZero) {
  lv::OperationCounter counter;
  constexpr int kIncrements = 1000;
  // Four threads each try 500 decrements below, so 2000 attempts meet 1000 increments; the count
  // must end at exactly 0 and never read negative on the way.
  for (int i = 0; i < kIncrements; ++i) counter.increment();
  // Twice as many decrements as increments, from four threads at once.
  std::atomic<bool> negative{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements / 2; ++i) {
        if (counter.decrementIfPositive() < 0 || counter.value() < 0) negative = true;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(negative.load());
  EXPECT_EQ(counter.value(), 0);
}
