/*
 * Checks two start-up decisions, each with a table of cases. Whether the window starts hidden is
 * worked out from plain flags. The mute recovery runs against a settings store in a temporary
 * directory and a fake output that records mute writes; the test then compares those writes, the
 * log and the marker read back from disk.
 */
#include "shell/desktop/startup_rules.hpp"

#include <gtest/gtest.h>

#include "audio_io/fake/fake_endpoints.hpp"
#include "managers/audio/recording_manager.hpp"
#include "settings/settings_store.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::shell {
namespace {

using parlavo::testing::LogCapture;

TEST(HiddenStart, TheWindowStaysHiddenOnlyWithATrayToBringItBack) {
  // The baseline in which all conditions for hiding hold. Other rows break one of them; "not
  // asked" has to clear both flag and setting, since either is enough.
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
  // Changes a copy, so no row affects the baseline or another row.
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

// The start-up's recovery reads the marker the last run left in the settings
// file, heals the output unless it was muted before, logs which (the marker in
// its debug form) and clears the marker on disk.
TEST(MuteRecovery, HealsAMuteLeftBehindAndAlwaysClearsTheMarker) {
  using settings::PendingMuteRestore;
  struct Case {
    std::string name;
    // Two levels of absence: no marker means nothing to recover, while a marker without a value
    // means the earlier state is unknown. The unknown state is treated like false, so the output
    // is unmuted.
    std::optional<PendingMuteRestore> marker;
    // The values expected to be written, in order; an empty list means the output is left alone.
    std::vector<bool> mute_writes;
    // off stands for a case in which nothing may be logged.
    spdlog::level::level_enum level;
    std::string line;
  };
  const std::string unmuting =
      "The last run ended while its recording mute was still applied; unmuting the default output again (marker: ";
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, {}, spdlog::level::off, ""},
      {"muted before the dictation",
       PendingMuteRestore{true},
       {},
       spdlog::level::info,
       "The last run ended while its recording mute was still applied, but the output was already muted before it; "
       "leaving it muted"},
      {"unmuted before the dictation",
       PendingMuteRestore{false},
       {false},
       spdlog::level::warn,
       unmuting + "PendingMuteRestore { previous_muted: false })"},
      {"state before the dictation unknown",
       PendingMuteRestore{std::nullopt},
       {false},
       spdlog::level::warn,
       unmuting + "PendingMuteRestore { previous_muted: unknown })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir{"mute-recovery"};
    {
      // This store is gone before the next one opens, so the marker has to travel through the
      // file.
      settings::SettingsStore last_run({dir.path(), {}});
      ASSERT_TRUE(last_run.set_pending_mute_restore(c.marker));
    }
    settings::SettingsStore store({dir.path(), {}});
    audio_io::fake::FakeEndpointControl endpoints;
    // The output starts muted in each row. This set-up call does not count as a write, or the rows
    // expecting an empty list would fail.
    endpoints.set_output_mute(true);
    // Created after the stores above, so lines logged while they were opened are not counted.
    LogCapture logs;
    recording::plan_mute_recovery(store, endpoints);
    EXPECT_EQ(endpoints.mute_writes(), c.mute_writes);
    // A fresh store reads the file again; asking the existing one would not show that the cleared
    // marker reached the disk.
    EXPECT_FALSE(settings::SettingsStore({dir.path(), {}}).get_settings().pending_mute_restore);
    const auto lines = logs.lines();
    if (c.level == spdlog::level::off) {
      EXPECT_TRUE(lines.empty());
    } else {
      // An ASSERT, because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].logger, "parlavo_app_lib::managers::audio");
      EXPECT_EQ(lines[0].level, c.level);
      EXPECT_EQ(lines[0].message, c.line);
    }
  }
}

}  // namespace
}  // namespace parlavo::shell
