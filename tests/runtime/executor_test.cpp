/*
 * Checks an executor that runs tasks on worker threads, blocking work on a second pool, and
 * delayed tasks on timers. Each test builds its own small executor and learns what happened
 * through promises, latches and atomics, mostly with one thread per pool so that a stuck pool
 * shows at once.
 */
#include "runtime/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace parlavo {
namespace {

using namespace std::chrono_literals;

TEST(Executor, RunsTasksOnNamedWorkersAndBlockingPool) {
  Executor executor({.workers = 2, .blocking = 2});
  std::promise<std::string> worker_name;
  executor.spawn([&] { worker_name.set_value(current_thread_name()); });
  auto blocking_name = executor.submit_blocking([] { return current_thread_name(); });
  // Searching with rfind from position 0 makes this a starts-with test; what follows the prefix is
  // left open.
  EXPECT_EQ(worker_name.get_future().get().rfind("async-worker-", 0), 0U);
  EXPECT_EQ(blocking_name.get().rfind("blocking-", 0), 0U);
}

TEST(Executor, BlockedBlockingPoolDoesNotStarveWorkers) {
  Executor executor({.workers = 1, .blocking = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  // Parks the only blocking thread until release is set, so the answer can arrive only if workers
  // do not depend on that pool.
  executor.spawn_blocking([released] { released.wait(); });
  std::promise<int> answer;
  executor.spawn([&] { answer.set_value(42); });
  auto result = answer.get_future();
  EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
  release.set_value();
}

TEST(Executor, TimerFiresAndCancelledTimerDoesNot) {
  Executor executor({.workers = 1, .blocking = 1});
  std::atomic<int> fired{0};
  std::promise<void> done;
  // Due 20 ms before the other timer, so it would normally have fired by the time done is set; a
  // stray run would make the sum 101.
  auto cancelled = executor.schedule_after(20ms, [&] { fired += 100; });
  cancelled.cancel();
  executor.schedule_after(40ms, [&] {
    fired += 1;
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(cancelled.cancelled());
}

TEST(Executor, ThrowingTaskLeavesPoolWorking) {
  Executor executor({.workers = 1, .blocking = 1});
  executor.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  executor.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Executor, ShutdownWaitsForRunningTasksAndRunsNothingAfterwards) {
  std::atomic<int> ran{0};
  Executor executor({.workers = 1, .blocking = 1});
  std::latch started(1);
  executor.spawn([&] {
    started.count_down();
    std::this_thread::sleep_for(20ms);
    ++ran;
  });
  // Without this wait the shutdown could begin before the task had started, and a count of 1 would
  // not be assured.
  started.wait();
  executor.shutdown();
  EXPECT_EQ(ran.load(), 1);
  // Spawning after shutdown is tolerated but has no effect; the sleep below gives a stray task
  // time to show up.
  executor.spawn([&] { ran += 100; });
  executor.spawn_blocking([&] { ran += 100; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace parlavo
