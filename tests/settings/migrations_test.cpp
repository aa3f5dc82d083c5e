/*
 * Loads stores in older shapes and checks the migrated record, the log, the backups and the file
 * written afterwards. Most tests start from the current default record, lay old values over it or
 * take keys out, and load the result, so that just the migration in question has work to do. The
 * migrated record is returned at once while the file keeps its old content until the quiet period
 * has passed. Backups are looked up beside the store file by their suffix.
 */
#include <gtest/gtest.h>

#include "settings/migrations.hpp"
#include "settings/records_json.hpp"
#include "store_fixture.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::SettingsStoreTest;

class SettingsMigrations : public SettingsStoreTest {
 protected:
  // A store as the current version writes it, with `changes` laid over and
  // `removed` keys taken out.
  json stored_with(const json& changes, std::initializer_list<const char*> removed = {}) {
    auto stored = get_default_settings().to_json_value();
    // Replaces whole top-level values without merging nested ones. The removals come afterwards,
    // so a key named in both places ends up absent.
    stored.update(changes);
    for (const char* key : removed) stored.erase(key);
    return stored;
  }
  // Puts the value in a newly started store and returns the first read. A write-back it causes is
  // still pending on return, so the file can be compared with its input until pass_quiet_period is
  // called.
  AppSettings load(const json& stored) {
    start_with_settings(stored);
    return store().get_settings();
  }
  std::filesystem::path backup(std::string_view suffix) const {
    return store_file().string() + "." + std::string(suffix);
  }
};

TEST_F(SettingsMigrations, LegacyStoreIsMigratedOnceWithBackups) {
  // This store has no schema version, no overlay style, no microphone list and no style marker, so
  // the steps that depend on an absent key run together with the removal of the retired ones.
  const json legacy = json::parse(R"({"transcribe_gpu_device":1,"overlay_position":"none",
        "selected_microphone":"  USB Mic  ","post_process_models":"m","post_process_hedging":true,
        "post_process_api_keys":{"openai":"sk-secret"},"post_process_enabled":true,
        "post_process_selected_prompt_id":"diktat_poliert",
        "post_process_prompts":[{"id":"x","prompt":"Use the names Parlavo, Kestrelworks, Nordlicht Cloud."}],
        "custom_words":["Fjordbyte"],
        "bindings":{"transcribe":{"id":"transcribe","name":"T","description":"D","default_binding":"alt+space",
                                  "current_binding":"f9"}}})");
  const auto s = load(legacy);
  // Still the legacy text, because the migrated record has not been written yet. The backups are
  // measured against it below.
  const auto original = read_text(store_file());

  EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::Auto);
  // Device 1 goes back to -1 because a store without a version counts as schema 0.
  EXPECT_EQ(s.transcribe_gpu_device, -1);
  EXPECT_TRUE(s.streaming_enabled);
  EXPECT_EQ(s.settings_schema_version, 2U);
  // The old position `none` meant no overlay at all, so it moves into the style, and the position
  // falls back to bottom.
  EXPECT_EQ(s.overlay_style, OverlayStyle::None);
  EXPECT_EQ(s.overlay_position, OverlayPosition::Bottom);
  EXPECT_EQ(s.microphone_priority, std::vector<std::string>{"USB Mic"});
  EXPECT_EQ(s.selected_microphone, "USB Mic");
  // No model is selected in this store, so onboarding does not count as done.
  EXPECT_FALSE(s.onboarding_completed);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_TRUE(s.voice_styles_migrated);
  EXPECT_EQ(s.voice_styles, default_voice_styles());
  // The baseline comes from the selected prompt id, here `diktat_poliert`.
  EXPECT_EQ(s.post_process_baseline, PostProcessBaseline::Stark);
  // The names in the prompt bring in a fixed list of 21 words. One of them is present already, so
  // 1 + 20 gives 21, and the existing word keeps its place at the front.
  ASSERT_EQ(s.custom_words.size(), 21U);  // Fjordbyte was there already
  EXPECT_EQ(s.custom_words[0], "Fjordbyte");
  EXPECT_EQ(s.custom_words[1], "Parlavo");
  EXPECT_EQ(s.bindings.size(), 6U);
  // Only the recorded default moves from alt+space to ctrl+space; the user's own key and the
  // stored name survive.
  EXPECT_EQ(s.bindings.at("transcribe").default_binding, "ctrl+space");
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, "f9");
  EXPECT_EQ(s.bindings.at("transcribe").name, "T");
  // The names come in a fixed order, not in the sorted order of the JSON keys.
  // `post_process_prompts` is removed too but is not listed here.
  EXPECT_EQ(log_.warnings(),
            std::vector<std::string>{"Dropping retired provider settings from the store: post_process_api_keys, "
                                     "post_process_models, post_process_hedging"});
  const auto debug = log_.at(spdlog::level::debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Updating the recorded default of binding: transcribe"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Adding missing binding: cancel"), debug.end());

  // Both backups hold the file as it was, without the retired secret key.
  for (const auto suffix : {BACKUP_BEFORE_STYLES, BACKUP_BEFORE_LIST_MERGE}) {
    const auto copy = json::parse(read_text(backup(suffix)));
    auto expected = json::parse(original);
    // The backup differs from the file by this one key, so both are compared as parsed values. The
    // other retired keys stay in the copy.
    expected["settings"].erase("post_process_api_keys");
    EXPECT_EQ(copy, expected);
    // Searches the raw text as well, so the key's value cannot linger anywhere in the backup.
    EXPECT_EQ(read_text(backup(suffix)).find("sk-secret"), std::string::npos);
  }
  pass_quiet_period();
  const auto migrated_file = read_text(store_file());
  EXPECT_FALSE(stored_settings().contains("post_process_api_keys"));
  EXPECT_FALSE(stored_settings().contains("post_process_prompts"));

  // The next start finds nothing to do.
  restart();
  // Cleared after the restart, so that the check for an empty log covers the load alone.
  log_.clear();
  EXPECT_EQ(store().get_settings(), s);
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 0U);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(read_text(store_file()), migrated_file);
}

TEST_F(SettingsMigrations, SchemaSteps) {
  // The step from schema 0 resets a device above 0 together with its accelerator, but keeps device
  // 0 with `gpu`. The step from schema 1 turns streaming on and leaves the device alone, so device
  // 3 stays in the third case. At schema 2 nothing runs, and a stored `false` for streaming is
  // respected.
  const struct {
    json changes;
    bool drop_schema;
    TranscribeAcceleratorSetting accelerator;
    int device;
    bool streaming;
  } cases[] = {
      {{{"transcribe_gpu_device", 1}, {"transcribe_accelerator", "gpu"}, {"streaming_enabled", false}},
       true,
       TranscribeAcceleratorSetting::Auto,
       -1,
       true},
      {{{"transcribe_gpu_device", 0}, {"transcribe_accelerator", "gpu"}},
       true,
       TranscribeAcceleratorSetting::Gpu,
       0,
       true},
      {{{"settings_schema_version", 1}, {"transcribe_gpu_device", 3}, {"streaming_enabled", false}},
       false,
       TranscribeAcceleratorSetting::Auto,
       3,
       true},
      {{{"settings_schema_version", 2}, {"streaming_enabled", false}},
       false,
       TranscribeAcceleratorSetting::Auto,
       -1,
       false},
  };
  for (const auto& c : cases) {
    const auto s =
        c.drop_schema ? load(stored_with(c.changes, {"settings_schema_version"})) : load(stored_with(c.changes));
    EXPECT_EQ(s.transcribe_accelerator, c.accelerator) << c.changes;
    EXPECT_EQ(s.transcribe_gpu_device, c.device) << c.changes;
    EXPECT_EQ(s.streaming_enabled, c.streaming) << c.changes;
    EXPECT_EQ(s.settings_schema_version, 2U);
  }
  // -1 fails the reader (the key is reset) and counts as schema 0.
  const auto negative = load(stored_with({{"settings_schema_version", -1}, {"transcribe_gpu_device", 2}}));
  // Device 2 is reset just as device 1 is in the first case, which shows that the schema 0 step
  // ran.
  EXPECT_EQ(negative.transcribe_gpu_device, -1);
}

TEST_F(SettingsMigrations, KeysDerivedWhenAbsent) {
  // With the style absent, a position other than `none` gives the minimal style and is itself
  // kept. A selected model is enough to count onboarding as completed.
  auto s = load(stored_with({{"overlay_position", "top"}, {"selected_model", "tier-light"}},
                            {"overlay_style", "onboarding_completed"}));
  EXPECT_EQ(s.overlay_style, OverlayStyle::Minimal);
  EXPECT_EQ(s.overlay_position, OverlayPosition::Top);
  EXPECT_TRUE(s.onboarding_completed);

  // The stored style `live` loads as minimal, and the new name is written back.
  s = load(stored_with({{"overlay_style", "live"}}));
  EXPECT_EQ(s.overlay_style, OverlayStyle::Minimal);
  pass_quiet_period();
  EXPECT_EQ(stored_settings()["overlay_style"], "minimal");

  // `default` in any letter case stands for no particular microphone, so it is cleared instead of
  // becoming the first entry of the priority list.
  s = load(stored_with({{"selected_microphone", "DeFaUlT"}}, {"microphone_priority"}));
  EXPECT_TRUE(s.microphone_priority.empty());
  EXPECT_FALSE(s.selected_microphone);
}

// A `source` in the file wins over the flag: the second entry is learned but stays imported. The
// flag decides only where the source is absent, and without either the entry is manual.
TEST_F(SettingsMigrations, ReplacementSourcesFollowTheLegacyFlag) {
  const auto s = load(stored_with({{"dictionary_replacements", json::parse(R"([
        {"spoken":"a","written":"b","learned":true},
        {"spoken":"c","written":"d","learned":true,"source":{"kind":"imported","file":"f.txt"}},
        {"spoken":"e","written":"f"}])")}}));
  EXPECT_EQ(s.dictionary_replacements[0].source, ReplacementSource::learned());
  EXPECT_TRUE(s.dictionary_replacements[0].learned);
  EXPECT_EQ(s.dictionary_replacements[1].source, ReplacementSource::imported("f.txt"));
  EXPECT_EQ(s.dictionary_replacements[2].source, ReplacementSource::manual());
}

TEST_F(SettingsMigrations, PromptListMerge) {
  // An empty list is still a list, so the merge runs and takes its backup. The quote and the
  // backslash in the id check that the warning escapes both.
  auto s = load(stored_with({{"post_process_prompts", json::array()},
                             {"post_process_enabled", true},
                             {"post_process_selected_prompt_id", "diktat_\"cleanup\\en"}}));
  EXPECT_EQ(log_.warnings(),
            std::vector<std::string>{"Listen-Zusammenführung migration: unrecognised selected prompt id "
                                     "Some(\"diktat_\\\"cleanup\\\\en\"); keeping baseline 'leicht'"});
  EXPECT_TRUE(std::filesystem::exists(backup(BACKUP_BEFORE_LIST_MERGE)));
  // The base record carries the styles marker, so the styles migration has nothing to back up.
  EXPECT_FALSE(std::filesystem::exists(backup(BACKUP_BEFORE_STYLES)));

  s = load(stored_with(
      {{"post_process_prompts", json::array({{{"prompt", "nothing here"}}})}, {"post_process_baseline", "stark"}},
      {"post_process_enabled"}));
  // The default record has this switched on, but with the key absent from a store being merged it
  // ends up off.
  EXPECT_FALSE(s.post_process_enabled);
  EXPECT_EQ(s.post_process_baseline, PostProcessBaseline::Stark);
  EXPECT_TRUE(s.custom_words.empty());
  EXPECT_TRUE(log_.warnings().empty());

  // The marker is found inside longer text, and finding it in two prompts adds the words just
  // once: `mine` plus 21 makes 22. The selected id also overrides the stored `stark`.
  const auto with_marker = json{{"prompt", "… " + legacy_prompt_marker() + " …"}};
  s = load(stored_with({{"post_process_prompts", json::array({with_marker, with_marker})},
                        {"post_process_enabled", true},
                        {"post_process_selected_prompt_id", "diktat_cleanup"},
                        {"post_process_baseline", "stark"},
                        {"custom_words", {"mine"}}}));
  EXPECT_EQ(s.post_process_baseline, PostProcessBaseline::Leicht);
  EXPECT_EQ(s.custom_words.size(), 22U);
  EXPECT_EQ(legacy_prompt_marker().size(), 38U);
}

// Without a list there is nothing to merge, so the old key stays in the file and no write follows.
// The backup is a plain copy here, as there is no retired key to strip.
TEST_F(SettingsMigrations, PromptsThatAreNoListOnlyTakeTheBackup) {
  load(stored_with({{"post_process_prompts", "old"}}));
  EXPECT_EQ(read_text(backup(BACKUP_BEFORE_LIST_MERGE)), read_text(store_file()));  // byte for byte
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 0U);
}

TEST_F(SettingsMigrations, VoiceStylePassWritesOnItsOwn) {
  auto styles = default_voice_styles();
  // Takes out the last default style. Completing the list must cause a write even though no other
  // migration has anything to do.
  styles.pop_back();
  auto s = load(stored_with({{"voice_styles", to_json_value(styles)}}));
  EXPECT_EQ(s.voice_styles, default_voice_styles());
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 1U);
  EXPECT_EQ(stored_settings()["voice_styles"].size(), 3U);

  // Without the marker the one-time migration takes its backup ...
  load(stored_with(json::object(), {"voice_styles_migrated"}));
  EXPECT_TRUE(std::filesystem::exists(backup(BACKUP_BEFORE_STYLES)));
  // ... unless a repair already put in the default record's marker.
  s = load(stored_with({{"theme", 5}}, {"voice_styles_migrated"}));
  // The number in `theme` fails the reader, and the repair fills the absent marker from the
  // defaults before the styles migration looks for it.
  EXPECT_TRUE(s.voice_styles_migrated);
  EXPECT_FALSE(std::filesystem::exists(backup(BACKUP_BEFORE_STYLES)));
}

}  // namespace
}  // namespace parlavo::settings
