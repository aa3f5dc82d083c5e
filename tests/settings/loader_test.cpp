/*
 * Checks what a load makes of the stored settings value: defaults for a first start, repair of bad
 * keys, fallback when the value is no object, and no write for a current store. A test puts a
 * value in the store file, reads it through get_settings, and compares the record and the
 * warnings. A write-back reaches the disk only after the quiet period, so the file is looked at
 * after pass_quiet_period, and file_writes tells whether one took place.
 */
#include <gtest/gtest.h>

#include "settings/migrations.hpp"
#include "store_fixture.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;
using testing::read_text;
using testing::SettingsStoreTest;

// A stored record that needs neither repair nor migration.
json current_store() { return get_default_settings().to_json_value(); }

TEST_F(SettingsStoreTest, FirstStartStoresTheDefaults) {
  EXPECT_EQ(store().get_settings(), get_default_settings());
  // The read has returned the defaults already, but their write still waits for the quiet period.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  pass_quiet_period();
  const auto file = json::parse(read_text(store_file()));
  EXPECT_EQ(file.size(), 1U);
  EXPECT_EQ(file["settings"], current_store());
  EXPECT_TRUE(log_.warnings().empty());
}

TEST_F(SettingsStoreTest, OneBadKeyIsResetAndTheRestKept) {
  auto stored = current_store();
  stored["log_level"] = "verbose";
  stored["theme"] = "dark";
  stored["custom_words"] = {"Kestrel"};
  write_store_file(stored);
  // Taken before the load, since the repaired record replaces this text later and the backup must
  // match it byte for byte.
  const auto original = read_text(store_file());

  const auto s = store().get_settings();
  EXPECT_EQ(s.log_level, LogLevel::Debug);
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.custom_words, std::vector<std::string>{"Kestrel"});
  EXPECT_EQ(log_.warnings(),
            (std::vector<std::string>{
                "Failed to parse stored settings (unknown variant `verbose`, expected one of `trace`, `debug`, "
                "`info`, `warn`, `error`); salvaging valid fields",
                "Dropping invalid settings field 'log_level', keeping its default"}));
  // The file as it was is kept before the repaired record replaces it.
  const auto backup = store_file().string() + ".bak-salvage-" + std::to_string(clock_->unix_millis());
  // The backup name ends in the clock's milliseconds, so it is worked out right after the load,
  // before the quiet period passes.
  EXPECT_EQ(read_text(backup), original);

  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 1U);
  EXPECT_EQ(stored_settings()["log_level"], "debug");
  EXPECT_EQ(stored_settings()["theme"], "dark");
  log_.clear();
  // The repaired file must read without another repair: the same record, no warning, and the write
  // count still at 1.
  EXPECT_EQ(store().get_settings(), s);
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 1U);
  EXPECT_TRUE(log_.warnings().empty());
}

// The warnings follow the sorted keys of the JSON object, not the order of the assignments here,
// so `theme` is set first but dropped last. One null `source` in the second replacement discards
// the whole list, the valid first entry included.
TEST_F(SettingsStoreTest, BadKeysAreDroppedInKeyOrderAndWholeListsGoBack) {
  auto stored = current_store();
  stored["theme"] = "Dark";
  stored["audio_retention_days"] = "days90";
  stored["dictionary_replacements"] = json::parse(R"([{"spoken":"a","written":"b"},
                                                       {"spoken":"c","written":"d","source":null}])");
  stored["dictionary_snippets"] = json::parse(R"([{"spoken":"sig","written":"Regards"}])");
  write_store_file(stored);
  const auto s = store().get_settings();
  EXPECT_TRUE(s.dictionary_replacements.empty());
  EXPECT_EQ(s.dictionary_snippets.size(), 1U);
  const auto warnings = log_.warnings();
  // One warning for the failed parse and one for each of the three dropped keys; the snippets are
  // valid and stay.
  ASSERT_EQ(warnings.size(), 4U);
  EXPECT_EQ(warnings[1], "Dropping invalid settings field 'audio_retention_days', keeping its default");
  EXPECT_EQ(warnings[2], "Dropping invalid settings field 'dictionary_replacements', keeping its default");
  EXPECT_EQ(warnings[3], "Dropping invalid settings field 'theme', keeping its default");
}

TEST_F(SettingsStoreTest, StoredValueThatIsNoObjectFallsBackToDefaults) {
  for (const char* stored : {"null", "5", R"("text")"}) {
    start_with_settings(json::parse(stored));
    const auto s = store().get_settings();
    const auto warnings = log_.warnings();
    ASSERT_EQ(warnings.size(), 2U) << stored;
    // Only the start is compared, because the rest of the message depends on the type of the
    // stored value.
    EXPECT_TRUE(warnings[0].starts_with("Failed to parse stored settings (invalid type: "));
    EXPECT_EQ(warnings[1], "Stored settings are not a JSON object; falling back to defaults");
    // Migrated as a store without any key.
    EXPECT_EQ(s.whats_new_last_seen_version, "");
    pass_quiet_period();
    EXPECT_TRUE(stored_settings().is_object());
  }
}

TEST_F(SettingsStoreTest, CleanStoreIsNotWrittenAndKeepsUnknownKeys) {
  auto stored = current_store();
  // An unknown key is neither an error nor a reason to write, so the file stays untouched by the
  // reads.
  stored["from_a_newer_build"] = 1;
  write_store_file(stored);
  const auto first = store().get_settings();
  EXPECT_EQ(first, store().get_settings());
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 0U);
  EXPECT_TRUE(log_.warnings().empty());

  // A change the caller does not write back is not seen by the next read.
  auto changed = first;
  changed.theme = Theme::Dark;
  EXPECT_EQ(store().get_settings().theme, Theme::Light);
  ASSERT_TRUE(store().write_settings(changed));
  pass_quiet_period();
  // write_settings replaces the whole stored value with the record's own keys, and the unknown one
  // is not among them.
  EXPECT_FALSE(stored_settings().contains("from_a_newer_build"));
}

// An array is accepted as the positional form of the record, so there is no warning, unlike null,
// a number or a string. It offers no keys to the migrations, and the result is stored as an
// object.
TEST_F(SettingsStoreTest, PositionalStoredValueIsMigratedAsAnEmptyStore) {
  write_store_file(json::array({2}));
  const auto s = store().get_settings();
  EXPECT_TRUE(log_.warnings().empty());
  EXPECT_EQ(s.bindings.size(), 6U);
  pass_quiet_period();
  EXPECT_TRUE(stored_settings().is_object());
}

TEST_F(SettingsStoreTest, LoadedSettingsSummary) {
  write_store_file(current_store());
  const auto s = store().log_loaded_settings();
  const auto lines = log_.at(spdlog::level::debug);
  // A current store gives no other debug line while loading, so the summary stands alone. The
  // language is spliced in from the loaded record, which keeps the expected text independent of
  // its value.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "Loaded settings: schema=2 model= recognition=Local streaming=true language=auto push_to_talk=true "
            "hands_free_double_tap=false vad=true audio_ctx=true accelerator=Auto gpu_device=-1 unload=Min5 "
            "paste=Automatic clipboard=DontModify typing_tool=Auto keyboard=ZindleKeys external_script=false "
            "post_process=true timeout_s=9 context_awareness=true baseline=Leicht styles=3 history=true "
            "retention=Never audio_retention=false/Days14 correction_learning=false mics=0 always_on_mic=false "
            "mute_while_recording=false overlay=Minimal/Bottom theme=Light app_language=" +
                s.app_language +
                " autostart=false tray=true experimental=false debug_mode=false log_level=Debug custom_words=0 "
                "replacements=0 snippets=0 filler_words=0 excluded_apps=26 dismissed_pairs=0 "
                "shared_dictionaries=0 vanished_shared=0");
}

}  // namespace
}  // namespace parlavo::settings
