#include "runtime/serial_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace parlavo {
namespace {

// Jobs run in order on the worker's own named thread; a stop waits for the
// job running, drops those queued behind it and refuses later ones.
TEST(SerialWorker, RunsJobsInOrderAndAStopWaitsForTheRunningOneAndDropsTheRest) {
  SerialWorker worker("serial-test");
  std::vector<std::string> ran;  // written by the worker only, read after stop()
  std::promise<void> first_started;
  std::promise<void> let_first_end;
  auto release = let_first_end.get_future().share();
  ASSERT_TRUE(worker.post([&] {
    ran.push_back(current_thread_name());
    first_started.set_value();
    release.wait();
  }));
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(worker.post([&ran, i] { ran.push_back(std::to_string(i)); }));
  first_started.get_future().wait();

  std::promise<std::vector<std::string>> before_stop;
  ASSERT_TRUE(worker.post([&] { before_stop.set_value(ran); }));
  let_first_end.set_value();
  EXPECT_EQ(before_stop.get_future().get(), (std::vector<std::string>{"serial-test", "1", "2"}));

  // Now one job that holds the worker, and one queued behind it.
  std::promise<void> holding;
  std::promise<void> let_go;
  auto go = let_go.get_future().share();
  ASSERT_TRUE(worker.post([&] {
    holding.set_value();
    go.wait();
    ran.push_back("held");
  }));
  ASSERT_TRUE(worker.post([&] { ran.push_back("queued"); }));
  holding.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the stop did not wait for the running job";
  let_go.set_value();
  stopped.get();
  EXPECT_EQ(ran, (std::vector<std::string>{"serial-test", "1", "2", "held"}));
  EXPECT_FALSE(worker.post([&] { ran.push_back("late"); }));
}

}  // namespace
}  // namespace parlavo
