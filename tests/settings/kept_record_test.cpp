// The record kept between reads: a read of an unchanged store copies it, and
// whatever changes the stored value is seen by the very next read.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "settings/defaults.hpp"
#include "settings/migrations.hpp"
#include "store_fixture.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;
using testing::SettingsStoreTest;

json stored_defaults() { return get_default_settings().to_json_value(); }

TEST_F(SettingsStoreTest, AnUnchangedStoreIsReadOnceAndEveryCallerGetsItsOwnCopy) {
  auto stored = stored_defaults();
  stored["custom_words"] = json::array({"Parlavo", "Kestrelworks"});
  write_store_file(stored);
  auto first = store().get_settings();
  EXPECT_EQ(store().stored_value_reads(), 1U);
  first.custom_words.push_back("changed by its caller only");
  const auto second = store().get_settings();
  EXPECT_EQ(store().stored_value_reads(), 1U);
  EXPECT_EQ(second.custom_words, (std::vector<std::string>{"Parlavo", "Kestrelworks"}));
  EXPECT_EQ(store().get_settings(), second);
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 0U);

  // Readers that only read share the kept record until the store changes.
  const auto shared = store().read_settings();
  EXPECT_EQ(store().read_settings(), shared);
  EXPECT_EQ(*shared, second);
  ASSERT_TRUE(store().update_settings([](AppSettings& s) { s.custom_words.push_back("Fjordbyte"); }));
  const auto after = store().read_settings();
  EXPECT_NE(after, shared);
  EXPECT_EQ(after->custom_words.back(), "Fjordbyte");
  EXPECT_EQ(shared->custom_words, second.custom_words);  // a reader's record never changes under it
}

TEST_F(SettingsStoreTest, EveryChangeOfTheStoredValueIsSeenByTheNextRead) {
  struct Case {
    const char* name;
    std::function<void(SettingsStore&)> change;
    std::function<bool(const AppSettings&)> seen;
  };
  const std::vector<Case> cases = {
      {"write_settings",
       [](SettingsStore& s) {
         auto record = s.get_settings();
         record.custom_words = {"Fjordbyte"};
         ASSERT_TRUE(s.write_settings(record));
       },
       [](const AppSettings& r) { return r.custom_words == std::vector<std::string>{"Fjordbyte"}; }},
      {"update_settings", [](SettingsStore& s) { ASSERT_TRUE(s.update_settings([](AppSettings& r) { r.paste_delay_ms = 7; })); },
       [](const AppSettings& r) { return r.paste_delay_ms == 7; }},
      {"mute marker", [](SettingsStore& s) { ASSERT_TRUE(s.set_pending_mute_restore(PendingMuteRestore{true})); },
       [](const AppSettings& r) { return r.pending_mute_restore == PendingMuteRestore{true}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with_settings(stored_defaults());
    store().get_settings();
    store().get_settings();
    ASSERT_EQ(store().stored_value_reads(), 1U);
    c.change(store());
    EXPECT_TRUE(c.seen(store().get_settings()));
    EXPECT_TRUE(c.seen(store().get_settings()));
  }
}

TEST_F(SettingsStoreTest, ARepairedOrMigratedStoreIsKeptOnlyOnceItReadsCleanly) {
  for (const auto& [name, edit] : std::vector<std::pair<const char*, std::function<void(json&)>>>{
           {"a bad key", [](json& s) { s["log_level"] = "loud"; }},
           {"a migration", [](json& s) { s.erase("whats_new_last_seen_version"); }},
           {"a retired key", [](json& s) { s["post_process_models"] = json::object(); }},
           {"a missing voice style", [](json& s) { s["voice_styles"] = json::array(); }},
       }) {
    SCOPED_TRACE(name);
    auto stored = stored_defaults();
    stored["theme"] = "dark";
    edit(stored);
    start_with_settings(stored);
    const auto repaired = store().get_settings();
    EXPECT_EQ(repaired.theme, Theme::Dark);
    // The write-back is read as any stored value: once, then kept.
    EXPECT_EQ(store().get_settings(), repaired);
    EXPECT_EQ(store().stored_value_reads(), 2U);
    EXPECT_EQ(store().get_settings(), repaired);
    EXPECT_EQ(store().stored_value_reads(), 2U);
  }
}

// A read that depends on more than the stored value is never kept: the
// environment's language for an absent `app_language`, the backup that a
// stored `post_process_prompts` that is no list takes at every load.
TEST_F(SettingsStoreTest, AReadThatDependsOnMoreThanTheStoredValueIsNeverKept) {
  auto without_language = stored_defaults();
  without_language.erase("app_language");
  start_with_settings(without_language);
  ::setenv("LANGUAGE", "de_DE.UTF-8", 1);
  EXPECT_EQ(store().get_settings().app_language, "de-DE");
  ::setenv("LANGUAGE", "fr_FR.UTF-8", 1);
  EXPECT_EQ(store().get_settings().app_language, "fr-FR");
  ::unsetenv("LANGUAGE");

  auto legacy = stored_defaults();
  legacy["post_process_prompts"] = "not a list";
  start_with_settings(legacy);
  const auto backup = data_dir() / (std::string(SETTINGS_STORE_FILE) + "." + std::string(BACKUP_BEFORE_LIST_MERGE));
  for (int read = 0; read < 2; ++read) {
    std::filesystem::remove(backup);
    store().get_settings();
    EXPECT_TRUE(std::filesystem::exists(backup)) << "read " << read;
  }
  EXPECT_EQ(store().stored_value_reads(), 2U);
}

// Readers on many threads beside a writer: no read returns a value older than
// one whose write had finished before the read began.
TEST_F(SettingsStoreTest, ConcurrentReadsNeverSeeAnOlderRecordThanTheLastFinishedWrite) {
  auto start = get_default_settings();
  start.paste_delay_ms = 0;
  ASSERT_TRUE(store().write_settings(start));
  constexpr std::uint64_t kWrites = 300;
  std::atomic<std::uint64_t> finished{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto before = finished.load();
        const auto record = store().get_settings();
        if (record.paste_delay_ms < before) ++stale;
        if (record.custom_words.size() != record.paste_delay_ms) ++stale;  // one record, never a mix
      }
    });
  }
  for (std::uint64_t i = 1; i <= kWrites; ++i) {
    auto record = get_default_settings();
    record.paste_delay_ms = i;
    record.custom_words.assign(i, "word");
    ASSERT_TRUE(store().write_settings(record));
    finished.store(i);
    if (i % 3 == 0) store().get_settings();  // keeps a record now and then
  }
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(store().get_settings().paste_delay_ms, kWrites);
}

}  // namespace
}  // namespace parlavo::settings
