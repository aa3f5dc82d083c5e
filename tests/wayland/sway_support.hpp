#pragma once
// What the tests on the sway test desktop (scripts/test-env/45-sway.sh)
// share: the guard that skips them without it, and entering it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::test {

// Without the sway desktop the suites skip on a developer machine and fail
// under CI.
#define PARLAVO_REQUIRE_SWAY()                                                                    \
  do {                                                                                            \
    const char* flag = std::getenv("PARLAVO_TEST_SWAY");                                          \
    if (!flag || std::string_view(flag) != "1") {                                                 \
      const char* ci = std::getenv("CI");                                                         \
      if (ci && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_SWAY is not set under CI"; \
      GTEST_SKIP() << "no sway test desktop (source scripts/test-env/45-sway.sh)";                \
    }                                                                                             \
  } while (0)

// This process becomes a client of the sway desktop: its runtime folder,
// Wayland socket, IPC socket and private bus.
inline void enter_sway() {
  auto environment = sway_client_environment();
  ASSERT_TRUE(environment) << environment.error().message;
  unsetenv("DISPLAY");
  for (const auto& entry : *environment) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace parlavo::test
