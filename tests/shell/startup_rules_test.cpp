#include "shell/startup_rules.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"

namespace parlavo::shell {
namespace {

using parlavo::testing::LogCapture;

TEST(HiddenStart, TheWindowStaysHiddenOnlyWithATrayToBringItBack) {
  const HiddenStartInputs all{.start_hidden_flag = true,
                              .start_hidden_setting = true,
                              .show_tray_icon = true,
                              .no_tray_flag = false,
                              .tray_icon_present = true};
  struct Case {
    std::string name;
    HiddenStartInputs inputs;
    bool hidden;
  };
  auto with = [&](auto change) {
    HiddenStartInputs inputs = all;
    change(inputs);
    return inputs;
  };
  const std::vector<Case> cases = {
      {"everything holds", all, true},
      {"asked by the flag only", with([](auto& i) { i.start_hidden_setting = false; }), true},
      {"asked by the setting only", with([](auto& i) { i.start_hidden_flag = false; }), true},
      {"not asked", with([](auto& i) { i.start_hidden_flag = i.start_hidden_setting = false; }), false},
      {"tray icon switched off", with([](auto& i) { i.show_tray_icon = false; }), false},
      {"--no-tray", with([](auto& i) { i.no_tray_flag = true; }), false},
      {"no tray icon was created", with([](auto& i) { i.tray_icon_present = false; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(start_hidden(c.inputs), c.hidden) << c.name;
}

TEST(MuteRecovery, HealsAMuteLeftBehindAndAlwaysClearsTheMarker) {
  using settings::PendingMuteRestore;
  struct Case {
    std::string name;
    std::optional<PendingMuteRestore> marker;
    MuteRecovery plan;
    std::vector<std::string> calls;
    spdlog::level::level_enum level;
  };
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, MuteRecovery::Nothing, {}, spdlog::level::off},
      {"muted before the dictation",
       PendingMuteRestore{true},
       MuteRecovery::LeaveMuted,
       {"clear marker"},
       spdlog::level::info},
      {"unmuted before the dictation",
       PendingMuteRestore{false},
       MuteRecovery::Unmute,
       {"mute false", "clear marker"},
       spdlog::level::warn},
      {"state before the dictation unknown",
       PendingMuteRestore{std::nullopt},
       MuteRecovery::Unmute,
       {"mute false", "clear marker"},
       spdlog::level::warn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    std::vector<std::string> calls;
    MuteRecoveryOutlets outlets{
        .set_default_output_mute =
            [&](bool mute) {
              calls.push_back(mute ? "mute true" : "mute false");
              return false;  // not looked at
            },
        .set_pending_mute_restore = [&](std::optional<PendingMuteRestore> marker) -> Status {
          calls.push_back(marker ? "set marker" : "clear marker");
          return {};
        }};
    EXPECT_EQ(plan_mute_recovery(c.marker, outlets), c.plan);
    EXPECT_EQ(calls, c.calls);
    const auto lines = logs.lines();
    if (c.level == spdlog::level::off) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].logger, "parlavo_app_lib::managers::audio");
      EXPECT_EQ(lines[0].level, c.level);
      EXPECT_TRUE(lines[0].message.starts_with("The last run ended while its recording mute was still applied"));
    }
  }
}

}  // namespace
}  // namespace parlavo::shell
