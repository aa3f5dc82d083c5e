/*
 * Checks that a headless host runs its start callback on the loop's main thread and returns once
 * that callback quits, and that creating a window fails with a message and leaves no label behind.
 */
#include "framework/headless/headless_host.hpp"

#include <gtest/gtest.h>

namespace parlavo::fw {
namespace {

TEST(HeadlessHost, RunsTheStartStepOnTheLoopAndRefusesWindows) {
  HeadlessHost host;
  bool started = false;
  host.run([&] {
    started = true;
    EXPECT_TRUE(host.loop().is_main_thread());
    host.quit();
  });
  EXPECT_TRUE(started);

  WindowOptions main;
  main.label = "main";
  const auto created = host.create_window(main);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "no display in a headless run");
  EXPECT_TRUE(host.window_labels().empty());
}

}  // namespace
}  // namespace parlavo::fw
