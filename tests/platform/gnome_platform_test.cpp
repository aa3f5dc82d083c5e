// The platform layer on the GNOME Shell test desktop
// (scripts/test-env/50-gnome.sh): the user's idle time from Mutter's idle
// monitor, with Mutter's remote desktop (gnome-keys) as the keyboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gnome/mutter_idle_time.hpp"
#include "platform/session.hpp"
#include "tests/platform/platform_test_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"

namespace parlavo::platform {
namespace {

TEST(GnomePlatform, MuttersIdleTimeGrowsWithoutInputAndStartsAgainAtAKey) {
  const char* flag = std::getenv("PARLAVO_TEST_GNOME");
  if (!flag || std::string_view(flag) != "1") GTEST_SKIP() << "no GNOME test desktop (source scripts/test-env/50-gnome.sh)";
  // This process becomes a client of the GNOME desktop.
  auto environment = test::gnome_client_environment();
  ASSERT_TRUE(environment) << environment.error().message;
  for (const auto& entry : *environment) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  const auto env = read_session_env();
  EXPECT_EQ(choose(env, probe(env)).input_idle, InputIdle::MutterIdleMonitor);

  auto keyboard = test::KwinKeyboard::start_gnome();
  ASSERT_TRUE(keyboard) << keyboard.error().message;
  const auto first = gnome::mutter_input_idle_ms();
  ASSERT_TRUE(first) << "Mutter's idle monitor did not answer";
  // The keyboard's own first key (its session's set-up) may reach the seat
  // only after that first reading, a busy Mutter handling its input
  // afterwards: the idle time then starts again from nothing, however long
  // the desktop had been idle before. So it has to grow 300 ms past its
  // lowest reading; a reading that fails tells nothing.
  std::uint64_t lowest = *first;
  std::uint64_t latest = *first;
  ASSERT_TRUE(wait_for([&] {
    const auto now = gnome::mutter_input_idle_ms();
    if (!now) return false;
    latest = *now;
    lowest = std::min(lowest, latest);
    return latest > lowest + 300;
  })) << "the idle time did not grow: first " << *first << " ms, lowest " << lowest << " ms, last " << latest << " ms";
  const auto before = latest;
  ASSERT_OK((*keyboard)->send("tap shift"));
  EXPECT_TRUE(wait_for([&] { return gnome::mutter_input_idle_ms().value_or(before) < before; }))
      << "the key did not start the idle time again";
}

}  // namespace
}  // namespace parlavo::platform
