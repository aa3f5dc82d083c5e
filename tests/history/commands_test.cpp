// The history commands as the front end calls them: entry commands, pages,
// settings, clearing and re-recognition, with their answers and events.

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "lock_watch.hpp"
#include "managers/history/history_commands.hpp"
#include "support.hpp"

namespace parlavo::history::testing {
namespace {

namespace cmd = commands;

// Stands in for the save dialog. `last` starts empty, meaning no path was ever chosen, and each
// test sets it to play the user's answer.
class RecordingSaveDialog final : public SaveDialogRecord {
 public:
  std::optional<std::filesystem::path> last_save_path() const override { return last; }
  std::optional<std::filesystem::path> last;
};

// A 16 kHz mono 16-bit WAV file of `samples`.
void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes per sample, so four samples give 8 here and an empty recording gives 0, which leaves
  // a valid header with no audio.
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size counts what follows this field: 36 remaining header bytes plus the audio. With
  // the 8 bytes before it the header is 44 bytes long.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // The format chunk: 16 bytes long, PCM, one channel, 16000 samples and 32000 bytes per second, 2
  // bytes per frame, 16 bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  // This size field sits at byte offset 40, and FailuresLeaveTheRowAsItWas overwrites it there, so
  // the header layout must not shift.
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Adds nothing to HistoryTest but gives these tests their own suite name and RerecognitionTest a
// base.
class HistoryCommandsTest : public HistoryTest {};

TEST_F(HistoryCommandsTest, ToggleFlipsTheMarkAndAnnouncesEachToggle) {
  auto entry = save("parlavo-1.wav");
  events_->clear();
  // A command answers JSON null on success. Comparing with that value checks both that the call
  // worked and that it returned nothing else.
  ASSERT_EQ(cmd::toggle_history_entry_saved(*manager_, entry.id), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(query_int("SELECT saved FROM transcription_history"), 1);
  ASSERT_TRUE(cmd::toggle_history_entry_saved(*manager_, entry.id));
  EXPECT_EQ(query_int("SELECT saved FROM transcription_history"), 0);
  // The event carries the id but not the new mark, so switching on and switching off produce the
  // same text.
  EXPECT_EQ(events_->dumps(), (std::vector<std::string>{R"({"action":"toggled","id":1})",
                                                        R"({"action":"toggled","id":1})"}));

  events_->clear();
  // An unknown id is an error here, unlike in deletion, and no event may go out for it.
  EXPECT_EQ(cmd::toggle_history_entry_saved(*manager_, 42).error(), "Query returned no rows");
  EXPECT_TRUE(events_->events().empty());
}

// The mark must be read under the write lock. The other writer turns 0 into 1 and the waiting
// toggle must turn that 1 back into 0. A toggle that had read 0 before waiting would store 1 and
// lose the other flip.
TEST_F(HistoryCommandsTest, AToggleWaitingForAnotherWriterFlipsTheMarkThatWriterLeft) {
  auto entry = save("parlavo-1.wav");
  LockWatch watch;
  auto other = sql::Connection::open(db_path(), std::chrono::milliseconds(5000));
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));  // another writer holds the write lock

  // The toggle runs on its own thread because it blocks until the COMMIT below, which this thread
  // has to issue.
  std::thread toggle([&] { EXPECT_TRUE(manager_->toggle_saved(entry.id)); });
  watch.wait_for_refusal();  // the toggle is now waiting for the write lock
  ASSERT_TRUE(other->exec(fmt::format("UPDATE transcription_history SET saved = NOT saved WHERE id = {}", entry.id)));
  ASSERT_TRUE(other->exec("COMMIT"));
  // The mark may be read only after the join, when the toggle has finished its own write.
  toggle.join();
  EXPECT_EQ(query_int("SELECT saved FROM transcription_history"), 0) << "two flips leave the mark as it was";
}

TEST_F(HistoryCommandsTest, PolishRevertedIsSetNotToggledAndNeedsACleanedText) {
  // The three entries get ids 1, 2 and 3. The first keeps no cleaned text at all, the second gets
  // only spaces, which counts as none, and the third gets a real one.
  auto plain = save("parlavo-1.wav");
  auto blank = save("parlavo-2.wav");
  auto cleaned = save("parlavo-3.wav");
  sql(fmt::format("UPDATE transcription_history SET post_processed_text = '   ' WHERE id = {}", blank.id));
  sql(fmt::format("UPDATE transcription_history SET post_processed_text = 'Clean.' WHERE id = {}", cleaned.id));
  events_->clear();

  EXPECT_EQ(cmd::set_history_entry_polish_reverted(*manager_, plain.id, true).error(),
            "History entry 1 was never cleaned up");
  EXPECT_EQ(cmd::set_history_entry_polish_reverted(*manager_, blank.id, true).error(),
            "History entry 2 was never cleaned up");
  EXPECT_EQ(cmd::set_history_entry_polish_reverted(*manager_, 99, true).error(), "History entry 99 not found");
  EXPECT_TRUE(events_->events().empty());

  // Setting the flag twice must leave it at 1, where a toggle would end at 0. The sum over the
  // table also shows that the two refused rows stayed at 0.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(cmd::set_history_entry_polish_reverted(*manager_, cleaned.id, true));
  EXPECT_EQ(query_int("SELECT SUM(polish_reverted) FROM transcription_history"), 1);
  auto events = events_->events();
  // The second call changes nothing in the row but is still announced, with the full entry in the
  // payload.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["action"], "updated");
  EXPECT_EQ(events[1].payload["entry"]["polish_reverted"], true);
  EXPECT_EQ(events[1].payload["entry"]["audio_available"], true);
}

TEST_F(HistoryCommandsTest, DeleteRemovesRowAndRecordingAndAnnouncesEvenAnUnknownId) {
  auto entry = save("parlavo-1.wav");
  events_->clear();
  ASSERT_TRUE(cmd::delete_history_entry(*manager_, entry.id));
  EXPECT_FALSE(std::filesystem::exists(recordings() / "parlavo-1.wav"));
  // Deleting an id that has no row succeeds and is announced like a real deletion, so a listener
  // must cope with ids it does not know.
  ASSERT_TRUE(cmd::delete_history_entry(*manager_, 77));
  EXPECT_EQ(events_->dumps(), (std::vector<std::string>{R"({"action":"deleted","id":1})",
                                                        R"({"action":"deleted","id":77})"}));
  EXPECT_TRUE(ids().empty());
}

TEST_F(HistoryCommandsTest, AudioPathsNeedAnExistingRecordingOrABareName) {
  auto kept = save("parlavo-1.wav");
  // The third argument keeps `save` from leaving a recording, so this row exists without its file.
  auto gone = save("parlavo-2.wav", "x", false);
  EXPECT_EQ(cmd::get_history_entry_audio_path(*manager_, kept.id).value(), (recordings() / "parlavo-1.wav").string());
  EXPECT_EQ(cmd::get_history_entry_audio_path(*manager_, gone.id).error(), "History entry 2 has no recording left");
  EXPECT_EQ(cmd::get_history_entry_audio_path(*manager_, 9).error(), "History entry 9 not found");

  // Asking by name checks only the form of the name. The file does not exist and its path is
  // returned all the same, whereas asking by entry id reports a missing recording.
  EXPECT_EQ(cmd::get_audio_file_path(*manager_, "parlavo-none.wav").value(),
            (recordings() / "parlavo-none.wav").string());
  // Refused are the empty name, the two dot names, and anything with a slash, backslash or drive
  // prefix, including forms that would be ordinary file names on Linux.
  for (const char* bad : {"", ".", "..", "a/b", "/etc/passwd", "a\\b", "C:x.wav"}) {
    EXPECT_EQ(cmd::get_audio_file_path(*manager_, bad).error(), "Invalid file path") << bad;
  }
}

TEST_F(HistoryCommandsTest, ExportWritesOnlyToThePathTheSaveDialogAnswered) {
  auto entry = save("parlavo-1.wav");
  auto chosen = temp_.path() / "chosen.wav";
  auto other = temp_.path() / "bashrc";
  write_text(chosen, "old content");
  write_text(other, "keep me");
  RecordingSaveDialog dialog;

  // With no answer from the dialog yet, no path is acceptable.
  EXPECT_FALSE(cmd::export_history_entry_audio(*manager_, dialog, entry.id, other.string()));
  dialog.last = chosen;
  // Having chosen one path does not open any other: the target must match the dialog's last
  // answer.
  EXPECT_FALSE(cmd::export_history_entry_audio(*manager_, dialog, entry.id, other.string()));
  EXPECT_EQ(settings::testing::read_text(other), "keep me");

  ASSERT_TRUE(cmd::export_history_entry_audio(*manager_, dialog, entry.id, chosen.string()));
  EXPECT_EQ(settings::testing::read_text(chosen), "RIFF") << "an existing file is replaced";
  auto gone = save("parlavo-2.wav", "x", false);
  EXPECT_EQ(cmd::export_history_entry_audio(*manager_, dialog, gone.id, chosen.string()).error(),
            "History entry 2 has no recording left");
  // The dialog now names this path, so the check passes and the failure comes from the copy
  // itself, because the parent folder does not exist.
  dialog.last = temp_.path() / "no-such-folder" / "x.wav";
  EXPECT_TRUE(cmd::export_history_entry_audio(*manager_, dialog, entry.id, dialog.last->string())
                  .error()
                  .starts_with("Failed to copy the recording: "));
}

TEST_F(HistoryCommandsTest, FileNamesFromTheDatabaseNeverReachOutsideTheRecordingsFolder) {
  auto outside = data_dir() / "precious.txt";
  write_text(outside, "do not delete");
  auto entry = save("parlavo-1.wav");
  // The name is changed directly in the table, since the point is that a stored name must be
  // checked again each time it is used.
  sql(fmt::format("UPDATE transcription_history SET file_name = '../precious.txt' WHERE id = {}", entry.id));
  RecordingSaveDialog dialog;
  // The export target is the dialog's answer, so the refusal below can only be about the stored
  // file name.
  dialog.last = temp_.path() / "out.wav";

  EXPECT_EQ(cmd::get_history_entry_audio_path(*manager_, entry.id).error(), "Invalid file path");
  EXPECT_EQ(cmd::export_history_entry_audio(*manager_, dialog, entry.id, dialog.last->string()).error(),
            "Invalid file path");
  // A bad name must not make the row undeletable: the row goes, the file is left alone and a
  // warning is logged.
  ASSERT_TRUE(cmd::delete_history_entry(*manager_, entry.id));
  EXPECT_TRUE(ids().empty()) << "the row is deleted all the same";
  EXPECT_TRUE(std::filesystem::exists(outside));

  // One relative and one absolute name. The absolute one matters because joining a folder with an
  // absolute path using `/` drops the folder.
  for (auto name : {"../precious.txt", "/work/precious.txt"}) {
    auto again = save("parlavo-2.wav");
    // A timestamp of 1 puts the row far beyond the 30 days set below, so the sweep has to take it.
    sql(fmt::format("UPDATE transcription_history SET file_name = '{}', timestamp = 1 WHERE id = {}",
                    name, again.id));
  }
  // The setting is changed directly because the command for it sweeps at once, and here the sweep
  // should be the explicit call that follows.
  change_settings([](settings::AppSettings& s) { s.text_retention_period = settings::TextRetentionPeriod::Days30; });
  ASSERT_TRUE(manager_->cleanup_old_entries());
  EXPECT_TRUE(std::filesystem::exists(outside));
  auto third = save("parlavo-3.wav");
  sql(fmt::format("UPDATE transcription_history SET file_name = '../precious.txt' WHERE id = {}", third.id));
  ASSERT_TRUE(cmd::clear_history(*manager_));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(ids().empty());
  // One warning from the deletion, two from the sweep and one from clearing make 4. The refused
  // path lookup and export return their error without such a warning.
  auto warnings = log_.warnings();
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), [](const std::string& w) { return w.starts_with("Kept file"); }),
            4)
      << "each skipped name is logged: the deletion, two swept rows, the clearing";
}

// One page request and its expected answer, run against a table holding ids 1 to `rows`.
struct PageCase {
  const char* name;
  int rows;
  // Entries on the page have ids strictly below the cursor, so passing the last id of one page
  // fetches the next.
  std::optional<std::int64_t> cursor;
  std::optional<std::uint64_t> limit;
  std::size_t entries;
  std::int64_t first_id;  // 0 when the page is empty
  bool has_more;
};

TEST_F(HistoryCommandsTest, PagesFollowLimitAndCursor) {
  // A page holds at most 100 entries, newest first. With 250 rows the first page is ids 250 to
  // 151, and cursor 151 then gives 150 to 51, with 50 still older. Limit 0 returns nothing but
  // reports more because rows exist. Exactly 20 rows at limit 20 must not promise another page.
  // Without a limit all 5 rows come back even though cursor 2 was given.
  const std::vector<PageCase> cases = {
      {"limit 250 over 250 rows", 250, std::nullopt, 250, 100, 250, true},
      {"limit 250 below a cursor with 150 older", 250, 151, 250, 100, 150, true},
      {"limit 0", 3, std::nullopt, 0, 0, 0, true},
      {"limit 20 of exactly 20", 20, std::nullopt, 20, 20, 20, false},
      {"limit 2 below cursor 3", 5, 3, 2, 2, 2, false},
      {"no limit ignores the cursor", 5, 2, std::nullopt, 5, 5, false},
      {"cursor at the smallest id", 5, 1, 10, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing `sqlite_sequence` restarts the id counter at 1. Without it the ids would run on
    // from the previous case and no cursor or `first_id` would match.
    sql("DELETE FROM transcription_history; DELETE FROM sqlite_sequence;");
    for (int i = 1; i <= c.rows; ++i) {
      sql(fmt::format("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                      "VALUES ('parlavo-{}.wav', {}, 't', 'x')",
                      i, i));
    }
    auto page = cmd::get_history_entries(*manager_, c.cursor, c.limit);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ((*page)["entries"].size(), c.entries);
    // An empty page has no first entry to index, and `first_id` is only a placeholder then.
    if (c.entries) {
      EXPECT_EQ((*page)["entries"][0]["id"], c.first_id);
    }
    EXPECT_EQ((*page)["has_more"], c.has_more);
    // The total counts the whole table, whatever the cursor and limit leave on the page.
    EXPECT_EQ((*page)["total"], c.rows);
    // The answer is ordered JSON, so the position of a key is part of what is checked.
    EXPECT_EQ(page->begin().key(), "entries");
  }
}

TEST_F(HistoryCommandsTest, APageMarksAudioFromOneListingAndSurvivesAMissingFolder) {
  save("parlavo-1.wav");
  save("parlavo-2.wav", "x", false);
  auto page = manager_->get_page(std::nullopt, 10);
  ASSERT_TRUE(page);
  // Newest first, so index 0 is the second entry, the one saved without a recording.
  EXPECT_FALSE(page->entries[0].audio_available);
  EXPECT_TRUE(page->entries[1].audio_available);

  // Losing the whole folder must cost only the audio marks: the page still loads, each entry reads
  // as having no audio, and an error is logged.
  std::filesystem::remove_all(recordings());
  page = manager_->get_page(std::nullopt, 10);
  ASSERT_TRUE(page);
  for (const auto& entry : page->entries) EXPECT_FALSE(entry.audio_available);
  auto errors = log_.at(spdlog::level::err);
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().starts_with("Failed to read the recordings directory: "));
}

TEST_F(HistoryCommandsTest, SettingsCommandsAcceptOnlyTheExactSpellings) {
  // Wrong case, a leading space, an unknown number and a plain word. Nothing is trimmed or folded,
  // and the error repeats the input as given.
  for (const char* bad : {"Days30", " days30", "days60", "sixty"}) {
    EXPECT_EQ(cmd::update_text_retention_period(*manager_, bad).error(),
              std::string("Invalid text retention period: ") + bad);
  }
  EXPECT_EQ(cmd::update_audio_retention_days(*settings_, "days1").error(), "Invalid audio retention period: days1");
  // Refused values leave both settings at what they were before.
  EXPECT_EQ(settings_->get_settings().text_retention_period, settings::TextRetentionPeriod::Never);
  EXPECT_EQ(settings_->get_settings().audio_retention_days, settings::AudioRetentionPeriod::Days14);

  ASSERT_TRUE(cmd::update_audio_retention_days(*settings_, "days7"));
  ASSERT_TRUE(cmd::update_audio_retention_enabled(*settings_, true));
  ASSERT_TRUE(cmd::update_history_enabled(*settings_, false));
  auto stored = settings_->get_settings();
  EXPECT_EQ(stored.audio_retention_days, settings::AudioRetentionPeriod::Days7);
  EXPECT_TRUE(stored.audio_retention_enabled);
  EXPECT_FALSE(stored.history_enabled);
}

TEST_F(HistoryCommandsTest, ANewTextRetentionSweepsAtOnce) {
  auto old = save("parlavo-1.wav");
  auto kept = save("parlavo-2.wav");
  auto saved = save("parlavo-3.wav");
  // Two entries are made very old, but one of them is also marked as saved. That separates the
  // effect of age from the effect of the mark.
  sql(fmt::format("UPDATE transcription_history SET timestamp = 1000 WHERE id IN ({}, {})", old.id, saved.id));
  sql(fmt::format("UPDATE transcription_history SET saved = 1 WHERE id = {}", saved.id));
  // With "never" the sweep removes nothing, so even the old unmarked entry survives.
  ASSERT_TRUE(cmd::update_text_retention_period(*manager_, "never"));
  EXPECT_EQ(ids().size(), 3u);
  events_->clear();
  ASSERT_EQ(cmd::update_text_retention_period(*manager_, "days30"), nlohmann::ordered_json(nullptr));
  // Only the old entry without the mark is gone. The recent one stays for its age and the other
  // old one for its mark.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{kept.id, saved.id}));
  EXPECT_EQ(settings_->get_settings().text_retention_period, settings::TextRetentionPeriod::Days30);
  // A sweep removes rows without sending events, unlike a deletion or a clearing.
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(HistoryCommandsTest, ClearHistoryRemovesEveryDictationButKeepsCountersAndIds) {
  // Clearing an empty history succeeds with a count of 0 and is still announced.
  EXPECT_EQ(cmd::clear_history(*manager_).value(), 0);
  EXPECT_EQ(events_->dumps(), std::vector<std::string>{R"({"action":"cleared"})"});

  save("parlavo-1.wav");
  auto saved = save("parlavo-2.wav");
  save("parlavo-3.wav", "x", false);
  // The saved mark protects an entry from the retention sweep but not from clearing, so this one
  // is counted among the 3 below.
  ASSERT_TRUE(manager_->toggle_saved(saved.id));
  sql("INSERT INTO custom_word_usage (word, applied) VALUES ('Parlavo', 4)");
  ASSERT_TRUE(manager_->count_correction_pair({"teh", "the"}));
  // A file that belongs to no row. It must survive, which shows that clearing follows the rows and
  // does not empty the folder.
  write_text(recordings() / "orphan.wav", "RIFF");

  EXPECT_EQ(cmd::clear_history(*manager_).value(), 3);
  EXPECT_TRUE(ids().empty());
  EXPECT_FALSE(std::filesystem::exists(recordings() / "parlavo-1.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "orphan.wav"));
  EXPECT_EQ(query_int("SELECT applied FROM custom_word_usage"), 4);
  EXPECT_EQ(query_int("SELECT seen FROM correction_pairs"), 1);
  // Ids 1 to 3 were used before the clearing, and the next entry gets 4, so an old id never comes
  // to mean a new entry.
  EXPECT_EQ(save("parlavo-4.wav").id, 4);
}

// The test accepts either order of reading and waiting. If the clearing picks its rows before it
// gets the lock, it removes 1 and the new row stays. If it picks them afterwards, it removes 2.
// What it may not do is separate the new row from its recording.
TEST_F(HistoryCommandsTest, ClearingNeverDeletesARowItDidNotSee) {
  save("parlavo-1.wav");
  LockWatch watch;
  auto other = sql::Connection::open(db_path(), std::chrono::milliseconds(5000));
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));  // the pipeline is storing a dictation

  // Optional because the result is filled in by the other thread; it is read only after the join.
  std::optional<cmd::CommandResult> cleared;
  std::thread clear([&] { cleared = cmd::clear_history(*manager_); });
  watch.wait_for_refusal();  // the clearing now waits for the write lock
  write_text(recordings() / "parlavo-2.wav", "RIFF");
  ASSERT_TRUE(other->exec("INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                          "VALUES ('parlavo-2.wav', 1, 't', 'stored meanwhile')"));
  ASSERT_TRUE(other->exec("COMMIT"));
  clear.join();
  ASSERT_TRUE(cleared && *cleared) << (cleared ? cleared->error() : "");
  const bool row_kept = !ids().empty();
  const bool recording_kept = std::filesystem::exists(recordings() / "parlavo-2.wav");
  EXPECT_EQ(row_kept, recording_kept) << "a row is removed together with its recording, or not at all";
  // The first star opens the optional and the second the command result, leaving the count: 1 if
  // the new row stayed, 2 if it went too.
  EXPECT_EQ(**cleared, row_kept ? 1 : 2);
}

TEST_F(HistoryCommandsTest, AFailedClearKeepsEveryRowWithItsRecording) {
  save("parlavo-1.wav");
  // The trigger aborts each delete on the table, and its message comes back unchanged as the
  // command's error.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON transcription_history BEGIN SELECT RAISE(ABORT, 'disk is busy'); END;");
  events_->clear();
  EXPECT_EQ(cmd::clear_history(*manager_).error(), "disk is busy");
  EXPECT_EQ(ids().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(recordings() / "parlavo-1.wav"))
      << "recordings go only after the rows are gone";
  EXPECT_TRUE(events_->events().empty());
}

// Doubles of the recognisers and the post-processing step.
struct FakeHosted final : HostedBatchRecognizer {
  // An empty answer means the hosted side declines and recognition moves on to the device. The id
  // of the dictation being replaced is recorded for the tests to check.
  std::optional<pipeline::TranscriptionOutput> transcribe(std::span<const float>,
                                                          const std::optional<std::string>& supersedes) override {
    asked_with = supersedes;
    ++calls;
    return answer;
  }
  std::optional<pipeline::TranscriptionOutput> answer;  // none: declines, as in local mode
  std::optional<std::string> asked_with;
  int calls = 0;
};

struct FakeDevice final : DeviceRecognizer {
  void initiate_model_load() override { ++loads; }
  // The order matters: the sample count is noted first, then the hook runs while the recognition
  // is still under way, and only then does the call throw or answer.
  Result<pipeline::TranscriptionOutput> transcribe(std::vector<float> samples) override {
    heard = samples.size();
    if (before_answer) before_answer();
    if (throws) throw std::runtime_error("engine crashed");
    return answer;
  }
  // The default is a successful result without any text, which the retry reports as a recording
  // with no speech.
  Result<pipeline::TranscriptionOutput> answer = pipeline::TranscriptionOutput{};
  // Lets a test change the database between the loading of the recording and the storing of the
  // result.
  std::function<void()> before_answer;
  bool throws = false;
  int loads = 0;
  std::size_t heard = 0;
};

// Records each request, including those that ask for no processing, so tests can tell "called but
// not wanted" from "not called". An unwanted request gets an empty result.
struct FakePostProcessor final : PostProcessor {
  ProcessedTranscription post_process(const PostProcessRequest& request) override {
    requests.push_back(request);
    if (!request.requested) return {};
    return {"Refined: " + request.text, "prompt-7"};
  }
  std::vector<PostProcessRequest> requests;
};

class RerecognitionTest : public HistoryCommandsTest {
 protected:
  // Puts one entry in place with a recording of four samples, an old text and an old dictation id.
  // The events of this setup are dropped, so what a test sees later comes from the retry.
  HistoryEntry stored(bool post_process_requested) {
    write_wav(recordings() / "parlavo-1.wav", {100, -100, 200, -200});
    NewHistoryEntry dictation;
    dictation.file_name = "parlavo-1.wav";
    dictation.transcription_text = "old text";
    dictation.post_process_requested = post_process_requested;
    dictation.dictation_id = "d-old";
    auto entry = manager_->save_entry(dictation).value();
    // Both flags are set so that a retry that reset them would show. The returned entry was built
    // before this update and does not carry them.
    sql("UPDATE transcription_history SET saved = 1, polish_reverted = 1");
    events_->clear();
    return entry;
  }
  // Passes the three doubles in the order hosted, device, post-processor.
  cmd::CommandResult retry(std::int64_t id) {
    return cmd::retry_history_entry_transcription(*manager_, {hosted_, device_, post_}, id);
  }
  FakeHosted hosted_;
  FakeDevice device_;
  FakePostProcessor post_;
};

TEST_F(RerecognitionTest, LocalModeRecognisesOnTheDeviceAndClearsTheDictationId) {
  auto entry = stored(true);
  pipeline::TranscriptionOutput output;
  output.text = "new text";
  output.language = "en";
  // A device result gets an id here on purpose. The stored row must end with none, neither this
  // one nor "d-old".
  output.dictation_id = "must-not-stay";
  device_.answer = output;

  ASSERT_EQ(retry(entry.id), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(hosted_.asked_with, "d-old") << "the hosted attempt names the dictation it supersedes";
  EXPECT_EQ(device_.loads, 1);
  // All four samples written by `stored` reached the device.
  EXPECT_EQ(device_.heard, 4u);
  ASSERT_EQ(post_.requests.size(), 1u);
  EXPECT_TRUE(post_.requests[0].requested);
  EXPECT_FALSE(post_.requests[0].target_app);
  EXPECT_EQ(post_.requests[0].language, "en");

  auto connection = manager_->open_connection();
  auto row = connection->prepare(
      "SELECT transcription_text, post_processed_text, post_process_prompt, dictation_id, retranscribed, title, "
      "timestamp, saved, polish_reverted FROM transcription_history");
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->text("transcription_text").value(), "new text");
  EXPECT_EQ(row->optional_text("post_processed_text").value(), "Refined: new text");
  EXPECT_EQ(row->optional_text("post_process_prompt").value(), "prompt-7");
  // The outer `value()` opens the read result; the optional inside it must be empty, meaning NULL
  // in the table.
  EXPECT_FALSE(row->optional_text("dictation_id").value());
  EXPECT_EQ(row->integer("retranscribed").value(), 1);
  // Title, timestamp and both flags must survive the retry, which replaces only the texts, the
  // prompt and the dictation id and sets `retranscribed`.
  EXPECT_EQ(row->text("title").value(), entry.title);
  EXPECT_EQ(row->integer("timestamp").value(), entry.timestamp);
  EXPECT_TRUE(row->boolean("saved").value());
  EXPECT_TRUE(row->boolean("polish_reverted").value());

  auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["action"], "updated");
  EXPECT_EQ(events[0].payload["entry"]["transcription_text"], "new text");
}

TEST_F(RerecognitionTest, AHostedResultIsStoredWithItsDictationId) {
  auto entry = stored(false);
  pipeline::TranscriptionOutput output;
  output.text = "neu";
  output.dictation_id = "d-2";
  hosted_.answer = output;
  ASSERT_TRUE(retry(entry.id));
  // When the hosted side answers, the device model is not even asked to load.
  EXPECT_EQ(device_.loads, 0);
  // The post-processor is still called for an entry that did not ask for processing; the request
  // just says so, and no processed text is stored.
  EXPECT_FALSE(post_.requests.at(0).requested);
  EXPECT_EQ(post_.requests.at(0).dictation_id, "d-2");
  auto connection = manager_->open_connection();
  auto row = connection->prepare("SELECT dictation_id, post_processed_text FROM transcription_history");
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->optional_text("dictation_id").value(), "d-2");
  EXPECT_FALSE(row->optional_text("post_processed_text").value());
}

TEST_F(RerecognitionTest, AWholeSnippetTextIsNotPostProcessed) {
  auto entry = stored(true);
  pipeline::TranscriptionOutput output;
  output.text = "Best regards, Mara";
  // The second field is empty here, and the text counts as nothing but the snippet, so it is
  // stored as it is although the entry asked for processing.
  output.snippet = pipeline::SnippetUse{"sign off", std::nullopt, false};
  device_.answer = output;
  ASSERT_TRUE(retry(entry.id));
  EXPECT_FALSE(post_.requests.at(0).requested);
  EXPECT_EQ(query_int("SELECT post_processed_text IS NULL FROM transcription_history"), 1);

  // With the second field filled, processing is still wanted. Without a request for it, it is not
  // wanted even when no snippet was used.
  EXPECT_TRUE(post_process_wanted(true, pipeline::SnippetUse{"x sign off", "Best regards", false}));
  EXPECT_FALSE(post_process_wanted(false, std::nullopt));
}

TEST_F(RerecognitionTest, FailuresLeaveTheRowAsItWas) {
  auto entry = stored(true);
  // An empty text counts as a failure, so it cannot overwrite "old text".
  device_.answer = pipeline::TranscriptionOutput{};
  EXPECT_EQ(retry(entry.id).error(), "Recording contains no speech");
  device_.answer = std::unexpected(Error{"model not loaded"});
  EXPECT_EQ(retry(entry.id).error(), "model not loaded");
  // An exception from the engine becomes an ordinary error with its message. The flag stays on for
  // the rest of the test, so any later case that reached the device would report this crash
  // instead of its own error.
  device_.throws = true;
  EXPECT_EQ(retry(entry.id).error(), "Transcription task panicked: engine crashed");
  EXPECT_EQ(retry(404).error(), "History entry 404 not found");

  write_wav(recordings() / "parlavo-1.wav", {});
  EXPECT_EQ(retry(entry.id).error(), "Recording has no audio samples");
  std::filesystem::remove(recordings() / "parlavo-1.wav");
  EXPECT_TRUE(retry(entry.id).error().starts_with("Failed to load audio: "));

  // Longer than any recogniser takes (a sparse file of 31 minutes), or a
  // FIFO in the recording's place: refused before a sample is read.
  write_wav(recordings() / "parlavo-1.wav", {});
  // 31 minutes at 16000 samples per second make 29760000 samples, or 59520000 bytes. The limit in
  // the message, 28800000 samples, is exactly 30 minutes.
  const std::uint32_t data_bytes = 31U * 60U * 16000U * 2U;
  {
    // Opening for both reading and writing keeps the 44 header bytes, where opening for output
    // alone would truncate the file.
    std::fstream wav(recordings() / "parlavo-1.wav", std::ios::in | std::ios::out | std::ios::binary);
    wav.seekp(40);
    // Writes the size lowest byte first, as WAV requires.
    for (int i = 0; i < 4; ++i) wav.put(static_cast<char>(data_bytes >> (8 * i) & 0xFF));
  }
  // The file is stretched to the length its header now claims, so the refusal is for the duration
  // and not for a truncated file.
  std::filesystem::resize_file(recordings() / "parlavo-1.wav", 44 + data_bytes);
  EXPECT_EQ(retry(entry.id).error(),
            "Failed to load audio: the recording is too long: 29760000 samples, at most 28800000 are taken");
  std::filesystem::remove(recordings() / "parlavo-1.wav");
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // checked first or the retry would hang here.
  ASSERT_EQ(::mkfifo((recordings() / "parlavo-1.wav").c_str(), 0600), 0);
  EXPECT_EQ(retry(entry.id).error(), "Failed to load audio: not a regular file");
  std::filesystem::remove(recordings() / "parlavo-1.wav");

  // After all these failures the row is not marked as recognised again and no event has gone out.
  EXPECT_EQ(query_int("SELECT retranscribed FROM transcription_history"), 0);
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(RerecognitionTest, AnEntryDeletedWhileRecognisingIsNotFoundAndNotAnnounced) {
  auto entry = stored(true);
  pipeline::TranscriptionOutput output;
  output.text = "late words";
  device_.answer = output;
  // The entry disappears after its recording was loaded but before the new text is stored. Storing
  // must then find no row and report that, and must not bring the entry back or announce an
  // update.
  device_.before_answer = [&] { ASSERT_TRUE(manager_->delete_entry(entry.id)); };
  EXPECT_EQ(retry(entry.id).error(), "History entry 1 not found");
  auto events = events_->events();
  // The only event is the one from the deletion inside the hook.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["action"], "deleted");
}

}  // namespace
}  // namespace parlavo::history::testing
