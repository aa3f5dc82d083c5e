// The device-choice rows against a real settings store; without the
// recording manager the list rows answer the state error naming it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "commands/sound_settings.hpp"
#include "commands/type_registry.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

struct AudioFixture {
  AudioFixture() {
    settings::SettingsStoreConfig config;
    config.data_dir = dir.path;
    store = std::make_shared<settings::SettingsStore>(std::move(config));
    f.app->state().manage(store);
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("main").invoke(name, args);
    f.settle();
    return c.outcome();
  }
  fw::testing::TempDir dir;
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  std::shared_ptr<settings::SettingsStore> store;
};

// Exactly "default" clears the choice; any other text, other cases
// included, is stored as given; nothing stored reads "default".
TEST(DeviceChoices, DefaultClearsAndGettersAnswerDefaultWhenNothingIsStored) {
  AudioFixture a;
  for (const auto* getter : {"get_selected_output_device", "get_clamshell_microphone", "get_selected_microphone"}) {
    EXPECT_EQ(a.call(getter), resolved(R"("default")")) << getter;
  }
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases{
      {"set_selected_output_device", "get_selected_output_device", "Speakers", R"("Speakers")"},
      {"set_selected_output_device", "get_selected_output_device", "Default", R"("Default")"},
      {"set_selected_output_device", "get_selected_output_device", "default", R"("default")"},
      {"set_clamshell_microphone", "get_clamshell_microphone", "USB Mic", R"("USB Mic")"},
      {"set_clamshell_microphone", "get_clamshell_microphone", "default", R"("default")"},
  };
  for (const auto& [setter, getter, name, answer] : cases) {
    EXPECT_EQ(a.call(setter, {{"deviceName", name}}), resolved("null")) << setter << " " << name;
    EXPECT_EQ(a.call(getter), resolved(answer)) << getter << " after " << name;
  }
  EXPECT_FALSE(a.store->get_settings().selected_output_device);
  EXPECT_FALSE(a.store->get_settings().clamshell_microphone);
  EXPECT_EQ(a.call("get_microphone_mode"), resolved("false"));
}

TEST(DeviceChoices, ListsNeedTheRecordingManager) {
  AudioFixture a;
  EXPECT_EQ(a.call("get_available_microphones"),
            rejected("managed state `recording` for command `get_available_microphones` is missing"));
  EXPECT_EQ(a.call("set_selected_microphone", {{"deviceName", "DEFAULT"}}),
            rejected("managed state `recording` for command `set_selected_microphone` is missing"));
  EXPECT_EQ(a.call("is_recording"), resolved("false"));
}

}  // namespace
}  // namespace parlavo::commands

namespace parlavo::commands {
namespace {

// The first candidate that starts is run with its arguments, not through a
// shell, in the user's folders where a development start handed them on;
// with none the platform has no sound settings to open.
TEST(SoundSettings, RunsTheFirstProgramThatStarts) {
  ::setenv("PARLAVO_USER_XDG_CONFIG_HOME", "/home/someone/.config", 1);
  fw::testing::TempDir dir;
  const auto marker = dir.path / "ran";
  const auto script = dir.path / "panel";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s %s' \"$1\" \"$XDG_CONFIG_HOME\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(open_sound_settings({{(dir.path / "missing").string()}, {script.string(), "a b;c", marker.string()}}));
  // The program runs detached: wait for what it writes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fw::testing::read_file(marker), "a b;c /home/someone/.config");
  ::unsetenv("PARLAVO_USER_XDG_CONFIG_HOME");
  const auto none = open_sound_settings({{(dir.path / "missing").string()}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoSoundSettings);
}

}  // namespace
}  // namespace parlavo::commands
