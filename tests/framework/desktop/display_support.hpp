#pragma once
// What the desktop tests share: the test display's presence and a bounded
// wait that runs the main loop until a condition holds.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "runtime/main_loop.hpp"

namespace parlavo::fw::testing {

// Without the test display the suites skip on a developer machine and fail
// under CI.
#define PARLAVO_REQUIRE_DISPLAY()                                                                     \
  do {                                                                                                \
    const char* flag = std::getenv("PARLAVO_TEST_DISPLAY");                                           \
    if (!flag || std::string_view(flag) != "1") {                                                     \
      const char* ci = std::getenv("CI");                                                             \
      if (ci && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_DISPLAY is not set under CI"; \
      GTEST_SKIP() << "no test display (source scripts/test-env/20-desktop.sh)";                      \
    }                                                                                                 \
  } while (0)

// Runs `loop` until `done` holds or `limit` passes; the result of `done`.
inline bool run_until(MainLoop& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, loop.context());
  while (!done() && !expired) g_main_context_iteration(loop.context(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

}  // namespace parlavo::fw::testing
