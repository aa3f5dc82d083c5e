/*
 * Checks how work from several threads reaches one GLib main loop: posting queues a task, and
 * pump() or run() later executes it on the thread that owns the context. The tests mostly post
 * first and pump afterwards, so each can look at the state before and after the tasks ran.
 */
#include "runtime/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace parlavo {
namespace {

// Each test owns a private context so pumping is deterministic.
class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() : context_(g_main_context_new()), loop_(context_) {}
  ~MainLoopTest() override { g_main_context_unref(context_); }

  // Declared before loop_, because members are initialised in declaration order and loop_ is built
  // from this pointer.
  GMainContext* context_;
  MainLoop loop_;
};

TEST_F(MainLoopTest, PostAlwaysQueuesEvenOnMainThread) {
  std::vector<int> order;
  loop_.post_to_main([&] { order.push_back(1); });
  EXPECT_TRUE(order.empty());
  loop_.pump();
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST_F(MainLoopTest, RunOnMainIsInlineOnlyOnMainThread) {
  std::vector<int> order;
  loop_.run_on_main([&] { order.push_back(1); });
  EXPECT_EQ(order, std::vector<int>{1});

  std::thread other([&] { loop_.run_on_main([&] { order.push_back(2); }); });
  // This join returns only if run_on_main does not wait for its task, since nothing pumps the loop
  // until later.
  other.join();
  EXPECT_EQ(order, std::vector<int>{1});
  loop_.pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MainLoopTest, TasksFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // Needs no lock: the posters only queue, and the vectors are filled by pump() on this thread
  // after the joins.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) loop_.post_to_main([&, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& p : posters) p.join();
  loop_.pump();
  for (const auto& per_thread : seen) {
    ASSERT_EQ(per_thread.size(), static_cast<std::size_t>(kPerThread));
    EXPECT_TRUE(std::is_sorted(per_thread.begin(), per_thread.end()));
  }
}

TEST_F(MainLoopTest, TaskPostedByATaskRunsAfterEarlierOnes) {
  std::vector<int> order;
  loop_.post_to_main([&] {
    order.push_back(1);
    // Queued while 2 is already waiting, so it goes behind it, yet the same pump() still runs it.
    loop_.post_to_main([&] { order.push_back(3); });
  });
  loop_.post_to_main([&] { order.push_back(2); });
  loop_.pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainLoopTest, RunReturnsAfterQuitFromAnotherThread) {
  // The quit travels as a task, so it takes effect inside run() even if the other thread gets
  // there first.
  std::thread other([&] { loop_.post_to_main([&] { loop_.quit(); }); });
  loop_.run();
  other.join();
  SUCCEED();
}

TEST_F(MainLoopTest, ThrowingTaskDoesNotStopTheOthers) {
  int ran = 0;
  loop_.post_to_main([] { throw std::runtime_error("boom"); });
  loop_.post_to_main([&] { ++ran; });
  loop_.pump();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace parlavo
