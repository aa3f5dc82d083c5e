/*
 * Tests how work reaches the main thread through post, invoke and call, using a real GLib loop.
 * The test's own thread acts as the main thread, so queued work runs only when a test pumps the
 * loop or iterates its context. That makes it possible to look at the state between queueing and
 * running, and to play a main thread that does not answer.
 */
#include "framework/core/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace parlavo::fw {
namespace {

struct LoopFixture : ::testing::Test {
  // Members are initialised in the order they are declared: the loop needs the context and main
  // needs the loop, so the declarations must keep that order.
  LoopFixture() : context(g_main_context_new()), loop(std::make_unique<MainLoop>(context)), main(*loop) {}
  ~LoopFixture() override {
    // The loop has to go while its context still exists.
    loop.reset();
    g_main_context_unref(context);
  }
  GMainContext* context;
  std::unique_ptr<MainLoop> loop;
  MainThread main;
};

// On the main thread invoke runs at once and so overtakes a task posted earlier, while post waits
// for the next pump.
TEST_F(LoopFixture, PostQueuesEvenOnTheMainThreadAndInvokeRunsInline) {
  std::vector<std::string> order;
  ASSERT_TRUE(main.post([&] { order.push_back("posted"); }));
  ASSERT_TRUE(main.invoke([&] { order.push_back("invoked"); }));
  EXPECT_EQ(order, std::vector<std::string>{"invoked"});
  loop->pump();
  EXPECT_EQ(order, (std::vector<std::string>{"invoked", "posted"}));
}

// Away from the main thread invoke queues like post, so odd and even numbers come out in one
// sequence.
TEST_F(LoopFixture, PostsAndOffThreadInvokesKeepOneFifoOrder) {
  std::vector<int> order;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(i % 2 ? main.post([&, i] { order.push_back(i); }) : main.invoke([&, i] { order.push_back(i); }));
    }
  });
  other.join();
  loop->pump();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(LoopFixture, CallReturnsTheResultFromTheMainThread) {
  std::atomic<bool> done{false};
  // Starts as an error, so a call that never ran cannot pass.
  Result<std::thread::id> answer = fail("not run");
  std::thread caller([&] {
    answer = main.call([] { return std::this_thread::get_id(); }, std::chrono::seconds(30));
    // Must be set before the wake-up post. Otherwise the loop could wake, still see false and
    // block again with nothing left to wake it.
    done = true;
    main.post([] {});  // wakes the blocked loop iteration below
  });
  while (!done) g_main_context_iteration(context, TRUE);
  caller.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::this_thread::get_id());
  // On the main thread it runs inline.
  auto inline_answer = main.call([] { return 5; }, std::chrono::milliseconds(0));
  // Even a timeout of 0 ms does no harm here, since nothing is waited for.
  EXPECT_EQ(inline_answer, 5);
}

TEST_F(LoopFixture, CallGivesUpWhenTheMainThreadDoesNotAnswerInTime) {
  // The main thread is busy (not pumping) for the whole wait.
  Result<int> answer = 0;
  std::thread caller([&] { answer = main.call([] { return 1; }, std::chrono::milliseconds(20)); });
  caller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "main thread did not answer");
  // By now the calling thread has ended, so the task must not rely on anything from that thread's
  // stack.
  loop->pump();  // the late task still runs safely
}

// A closed loop refuses all three ways in. Even invoke on the main thread, which would otherwise
// run inline, does not run its task.
TEST_F(LoopFixture, NothingIsQueuedOnceTheLoopHasEnded) {
  main.close();
  bool ran = false;
  EXPECT_FALSE(main.post([&] { ran = true; }));
  EXPECT_FALSE(main.invoke([&] { ran = true; }));
  std::thread caller([&] { EXPECT_FALSE(main.call([] { return 1; }, std::chrono::seconds(30))); });
  caller.join();
  loop->pump();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace parlavo::fw
