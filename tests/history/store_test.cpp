// Storing dictations, their titles, the retention sweep, the "added" event
// and the correction counters, on a real history.db.

#include <clocale>

#include "managers/history/local_time.hpp"
#include "support.hpp"

namespace parlavo::history::testing {
namespace {

// Compares whole lines at any level, so a test must give the full message and not a part of it.
bool logged(const LogCapture& log, std::string_view text) {
  for (const auto& line : log.lines()) {
    if (line.text == text) return true;
  }
  return false;
}

TEST(HistoryTitle, IsEnglishWithPaddedDayAndHourInEveryLocale) {
  ScopedTimeZone utc_zone("UTC");
  const auto at = utc(2025, 1, 7, 9, 5);
  // Day and hour are padded with a space to two places, which explains the double spaces.
  EXPECT_EQ(history_title(at), "January  7, 2025 -  9:05AM");
  EXPECT_EQ(history_title(utc(2025, 12, 24, 23, 59)), "December 24, 2025 - 11:59PM");
  // Midnight is hour 12 of the AM half, not 0.
  EXPECT_EQ(history_title(utc(2025, 3, 1, 0, 0)), "March  1, 2025 - 12:00AM");

  // Copied into a string because the next setlocale call may overwrite the text behind the
  // returned pointer.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale changes nothing, so leaving the test here needs no restoring.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the set-up generates de_DE.UTF-8";
  // A title built with the C library's month names would now follow the German locale.
  EXPECT_EQ(history_title(at), "January  7, 2025 -  9:05AM");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(HistoryTitle, FollowsTheLocalTimeZone) {
  ScopedTimeZone berlin("Europe/Berlin");
  // 12:30 UTC is 14:30 in Berlin's summer time, shown as 2:30PM.
  EXPECT_EQ(history_title(utc(2025, 7, 1, 12, 30)), "July  1, 2025 -  2:30PM");
}

TEST_F(HistoryTest, SaveEntryStoresTheRowAndAnnouncesExactlyTheReturnedEntry) {
  ScopedTimeZone utc_zone("UTC");
  // The recording must exist before the save, because audio_available reflects whether the file is
  // there.
  write_text(recordings() / "parlavo-1.wav", "RIFF");
  // The values go in by position. The last ones probe the normalising: durations 0 and -5, a blank
  // model, a provider with outer spaces, then the snippet flag and the dictation id.
  NewHistoryEntry dictation{"parlavo-1.wav", "", true, "Cleaned.", "prompt-1", "Slack", 0, -5, "   ", " cloud ",
                            true, "d-1"};
  auto saved = manager_->save_entry(dictation);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->title, "January  7, 2025 -  9:05AM");
  EXPECT_EQ(saved->timestamp, utc(2025, 1, 7, 9, 5));
  // Neither 0 nor a negative number is a usable duration, so both become empty instead of being
  // kept.
  EXPECT_FALSE(saved->duration_ms);
  EXPECT_FALSE(saved->post_process_duration_ms);
  EXPECT_TRUE(saved->audio_available);
  EXPECT_EQ(saved->transcription_text, "");

  auto events = events_->events();
  // SetUp has emptied the sink, so this one event can only come from the save above.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "history-update-payload");
  nlohmann::ordered_json expected = {{"action", "added"}, {"entry", to_json(*saved)}};
  EXPECT_EQ(events[0].payload.dump(), expected.dump());
  // The literal text pins what comparing with to_json cannot: the key order, the nulls for missing
  // durations, and the timestamp 1736240700 for 09:05 UTC on 7 January 2025.
  EXPECT_EQ(events[0].payload["entry"].dump(),
            R"({"id":1,"file_name":"parlavo-1.wav","timestamp":1736240700,"saved":false,)"
            R"("title":"January  7, 2025 -  9:05AM","transcription_text":"","post_processed_text":"Cleaned.",)"
            R"("post_process_prompt":"prompt-1","post_process_requested":true,"app_context":"Slack",)"
            R"("duration_ms":null,"audio_available":true,"polish_reverted":false,"post_process_duration_ms":null})");

  // These columns are not part of the entry's JSON, so the row itself has to be read.
  auto connection = manager_->open_connection();
  auto row = connection->prepare(
      "SELECT duration_ms, transcription_model, post_process_provider, snippet, dictation_id, retranscribed "
      "FROM transcription_history");
  ASSERT_TRUE(row && row->step().value_or(false));
  EXPECT_FALSE(row->optional_integer("duration_ms").value());
  // A model of spaces only is stored as NULL, whereas a provider with some text keeps its spaces,
  // as the next line checks.
  EXPECT_FALSE(row->optional_text("transcription_model").value());
  EXPECT_EQ(row->optional_text("post_process_provider").value(), " cloud ");
  EXPECT_TRUE(row->boolean("snippet").value());
  EXPECT_EQ(row->optional_text("dictation_id").value(), "d-1");
  EXPECT_EQ(row->integer("retranscribed").value(), 0);
}

TEST_F(HistoryTest, AnEntryWhoseRecordingIsAlreadyGoneReadsWithoutAudio) {
  auto entry = save("parlavo-2.wav", "text", false);
  EXPECT_FALSE(entry.audio_available);
  EXPECT_FALSE(events_->events().at(0).payload["entry"]["audio_available"].get<bool>());
  auto read = manager_->get_entry_by_id(entry.id);
  ASSERT_TRUE(read && *read);
  // The whole entry is compared, so what save_entry returns must match what a later read builds
  // from the row.
  EXPECT_EQ(**read, entry);
  // An unknown id is no error: the call succeeds and holds an empty optional. Callers have to
  // check both levels.
  auto missing = manager_->get_entry_by_id(999);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(HistoryTest, RetentionSweepDeletesOnlyUnsavedRowsOlderThanTheCutOff) {
  const auto now = utc(2025, 1, 7, 9, 5);
  auto old31 = save("parlavo-31.wav");
  auto saved31 = save("parlavo-s31.wav");
  auto exactly30 = save("parlavo-30.wav");
  auto gone31 = save("parlavo-g31.wav", "x", false);
  // Saving stamps each row with the clock's time, so the ages are set afterwards in SQL.
  sql(fmt::format("UPDATE transcription_history SET timestamp = {} WHERE id IN ({}, {}, {})", now - 31 * 86400,
                  old31.id, saved31.id, gone31.id));
  sql(fmt::format("UPDATE transcription_history SET saved = 1 WHERE id = {}", saved31.id));
  // Exactly 30 days old is the edge of the rule: the row stays, since only older ones go.
  sql(fmt::format("UPDATE transcription_history SET timestamp = {} WHERE id = {}", now - 30 * 86400, exactly30.id));

  ASSERT_TRUE(manager_->cleanup_old_entries());  // "never": nothing happens
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transcription_history"), 4);

  change_settings([](settings::AppSettings& s) { s.text_retention_period = settings::TextRetentionPeriod::Days30; });
  // Drops the "added" events of the four saves, so that the last check sees only what the sweep
  // sends.
  events_->clear();
  ASSERT_TRUE(manager_->cleanup_old_entries());
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{saved31.id, exactly30.id}));
  // A swept row takes its recording with it, while the saved row keeps its own.
  EXPECT_FALSE(std::filesystem::exists(recordings() / "parlavo-31.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "parlavo-s31.wav"));
  EXPECT_TRUE(logged(log_, "Cleaned up 2 old history entries based on retention period"))
      << "the row whose recording was already gone is counted too";
  EXPECT_TRUE(events_->events().empty()) << "the sweep sends no event";
}

TEST_F(HistoryTest, ARetentionSweepFailingAfterTheInsertStillReportsTheStoredEntry) {
  auto old = save("parlavo-old.wav");
  // 1000 seconds after the epoch is in 1970, far past the 30 days.
  sql(fmt::format("UPDATE transcription_history SET timestamp = 1000 WHERE id = {}", old.id));
  // The trigger refuses deletes only. The insert inside save_entry goes through, and the sweep
  // that follows it meets the error.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'disk is busy'); END;");
  change_settings([](settings::AppSettings& s) { s.text_retention_period = settings::TextRetentionPeriod::Days30; });
  events_->clear();

  NewHistoryEntry dictation;
  dictation.file_name = "parlavo-new.wav";
  dictation.transcription_text = "new words";
  auto saved = manager_->save_entry(dictation);
  ASSERT_TRUE(saved) << "the row is stored, so the caller must not be told it was not: " << saved.error().message;
  auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["action"], "added");
  EXPECT_EQ(events[0].payload["entry"]["id"], saved->id);
  // The failed sweep shows up only as a warning in the log; neither the result nor the event
  // carries it.
  EXPECT_FALSE(log_.at(spdlog::level::warn).empty());
}

TEST_F(HistoryTest, AFailedEventIsLoggedAndTheSaveStillSucceeds) {
  // The double still records the event and then returns an error, which the save must log without
  // passing it on.
  events_->failing = true;
  NewHistoryEntry dictation;
  dictation.file_name = "parlavo-1.wav";
  dictation.transcription_text = "text";
  EXPECT_TRUE(manager_->save_entry(dictation));
  EXPECT_TRUE(logged(log_, "Failed to emit history-updated event: no window to send to"));
}

TEST_F(HistoryTest, CorrectionCountersCountExactPairsAndKeyedSpellings) {
  // Each call returns the count including itself, so the first use of a pair gives 1.
  for (std::uint32_t expected : {1u, 2u, 3u}) {
    EXPECT_EQ(manager_->count_correction_pair({"colour", "color"}), expected);
  }
  // Pairs are matched to the letter: the capital C starts a count of its own.
  EXPECT_EQ(manager_->count_correction_pair({"Colour", "color"}), 1u);
  // Targets are counted under a trimmed, lower-case key, so " Color" and "color" share one count.
  EXPECT_EQ(manager_->count_correction_target(" Color"), 1u);
  EXPECT_EQ(manager_->count_correction_target("color"), 2u);
  {
    auto connection = manager_->open_connection();
    auto row = connection->prepare("SELECT word, written FROM correction_targets");
    ASSERT_TRUE(row && row->step().value_or(false));
    EXPECT_EQ(row->text("word").value(), "color");
    // The first call wrote " Color", so this shows that the column takes the latest spelling while
    // the key stays the same.
    EXPECT_EQ(row->text("written").value(), "color");
  }
  {
    // The block ends this connection before counting goes on through the manager.
    auto connection = manager_->open_connection();
    ASSERT_TRUE(HistoryManager::delete_correction_pair(*connection, "colour", "color"));
    ASSERT_TRUE(HistoryManager::delete_correction_target(*connection, "color"));
    // Deleting a word that was never counted succeeds, so callers need not look first.
    ASSERT_TRUE(HistoryManager::delete_correction_target(*connection, "never-there"));
  }
  // A deleted pair leaves no trace: counting begins again at 1.
  EXPECT_EQ(manager_->count_correction_pair({"colour", "color"}), 1u);

  sql("DROP TABLE correction_pairs");
  // A database error gives no number and a log line. A caller must not read the empty result as
  // zero.
  EXPECT_EQ(manager_->count_correction_pair({"a", "b"}), std::nullopt);
  EXPECT_TRUE(logged(log_, "Failed to count a correction: no such table: correction_pairs"));
}

TEST_F(HistoryTest, ConcurrentCountsEachGetTheirOwnNumber) {
  constexpr int kPerThread = 150;
  // One list per thread, so the threads share only the manager and need no lock of their own.
  std::vector<std::uint32_t> seen[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop changes it; the rest may be a
    // reference, since the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (auto count = manager_->count_correction_pair({"teh", "the"})) seen[t].push_back(*count);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint32_t> all = seen[0];
  all.insert(all.end(), seen[1].begin(), seen[1].end());
  std::sort(all.begin(), all.end());
  // A call may still lose the lock past the busy timeout on a loaded
  // machine; it then counts nothing. Every call that counted got its own
  // number, and together they leave no gap.
  ASSERT_FALSE(all.empty());
  ASSERT_LE(all.size(), 2u * kPerThread);
  // After sorting, position i must hold i + 1. Had two calls both read 2, the list 1, 2, 2 would
  // fail at index 2.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1) << "two calls read the same count";
  // The next number follows directly, so a call that returned nothing did not raise the count
  // either.
  EXPECT_EQ(manager_->count_correction_pair({"teh", "the"}).value_or(0), all.size() + 1);
}

TEST_F(HistoryTest, CorrectionExtentIsWrittenByFileName) {
  auto entry = save("parlavo-7.wav");
  ASSERT_TRUE(manager_->set_correction_extent("parlavo-7.wav", "words"));
  // No row has this file name; the call succeeds and changes nothing.
  ASSERT_TRUE(manager_->set_correction_extent("parlavo-unknown.wav", "none"));
  auto connection = manager_->open_connection();
  auto row = connection->prepare("SELECT correction_extent FROM transcription_history WHERE id = ?1");
  row->bind(1, entry.id);
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->optional_text("correction_extent").value(), "words");
}

}  // namespace
}  // namespace parlavo::history::testing
