// The history's start-up: the recordings folder, the sweeps, the playback
// grant and the failure dialog that ends a start-up the history cannot make.

#include "support.hpp"
#include "tests/support/garbled_file.hpp"

namespace parlavo::history::testing {
namespace {

// Records the exit status instead of ending the process, so start_history returns to the test and
// its null result can be checked along with the dialog.
struct RecordingUi final : StartupFailureUi {
  void show_error(std::string_view title, std::string_view text) override {
    shown.emplace_back(std::string(title), std::string(text));
  }
  void exit(int status) override { exits.push_back(status); }
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<int> exits;
};

// Grants every request and keeps the folders in order, so a test can tell both what was granted
// and how often.
struct RecordingScope final : AssetScopeGrant {
  Status allow_directory(const std::filesystem::path& folder) override {
    folders.push_back(folder);
    return {};
  }
  std::vector<std::filesystem::path> folders;
};

class HistoryStartupTest : public HistoryTest {};

TEST_F(HistoryStartupTest, ANewInstallationGetsItsFolderAndTheGrantCoversExactlyIt) {
  TempDir temp;
  LogCapture log;
  RecordingScope scope;
  RecordingUi ui;
  auto data = temp.path() / "fresh";
  auto manager = start_history(data, config(), scope, ui);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data / "recordings"));
  // Comparing the whole list rules out a second grant and a wider one, such as the data folder
  // that also holds the database.
  EXPECT_EQ(scope.folders, std::vector<std::filesystem::path>{data / "recordings"});
  EXPECT_TRUE(ui.shown.empty());
  bool created = false;
  for (const auto& line : log.lines()) {
    created = created || line.text == "Created recordings directory: \"" + (data / "recordings").string() + "\"";
  }
  EXPECT_TRUE(created);
}

TEST_F(HistoryStartupTest, ADatabaseItCannotUseEndsTheStartUpThroughTheDialogWithStatus1) {
  TempDir temp;
  LogCapture log;
  auto data = temp.path() / "data";
  std::filesystem::create_directories(data);
  {
    // The block closes this connection before the start-up opens the same file. Version 19 is one
    // above the newest the program knows.
    auto connection = sql::Connection::open(data / "history.db", kBusyTimeout);
    ASSERT_TRUE(connection->exec("PRAGMA user_version = 19"));
  }
  RecordingScope scope;
  RecordingUi ui;
  EXPECT_EQ(start_history(data, config(), scope, ui), nullptr);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].first, "Parlavo");
  // The same text is expected three times: after the German sentence, after the English one, and
  // in the log.
  const std::string error = fmt::format(
      "history.db is at schema version 19, newer than this program's 18\nThe history is kept in \"{}\". To start "
      "with an empty history, move that file to another folder or rename it, then start Parlavo again. The "
      "recordings in \"{}\" stay where they are.",
      (data / "history.db").string(), (data / "recordings").string());
  EXPECT_EQ(ui.shown[0].second, "Parlavo konnte nicht starten (history database) und beendet sich.\n" + error +
                                    "\n\nParlavo could not start (history database) and will close.\n" + error);
  EXPECT_EQ(ui.exits, std::vector<int>{1});
  // The grant must not be given when the database fails, so the refused start-up leaves the scope
  // untouched.
  EXPECT_TRUE(scope.folders.empty());
  auto errors = log.at(spdlog::level::err);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Failed to initialize history database: " + error);

  RecordingUi no_dir_ui;
  // Here the data folder itself could not be found. The error takes the place of the path and ends
  // in the same way, with null and one exit with status 1.
  EXPECT_EQ(start_history(std::unexpected(Error{"no home"}), config(), scope, no_dir_ui), nullptr);
  EXPECT_EQ(no_dir_ui.exits, std::vector<int>{1});
}

TEST_F(HistoryStartupTest, APlainFileWhereTheRecordingsFolderBelongsIsMovedAside) {
  TempDir temp;
  LogCapture log;
  auto data = temp.path() / "data";
  write_text(data / "recordings", "not a folder");
  RecordingScope scope;
  RecordingUi ui;
  auto manager = start_history(data, config(), scope, ui);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data / "recordings"));
  // The suffix is the fixture clock's time in milliseconds, which lets the test work out the exact
  // name. The old content must still be there under it.
  const auto aside = data / fmt::format("recordings.file-{}", clock_->unix_millis());
  EXPECT_EQ(settings::testing::read_text(aside), "not a folder");
  EXPECT_FALSE(log.warnings().empty());
}

TEST_F(HistoryStartupTest, TheRecordingsSweepJudgesTheTimeInEachName) {
  // This is 1736240700 in Unix seconds and has to agree with the time the sweep takes as now,
  // since two of the names below lie on either side of the cutoff by a single second.
  const std::int64_t now = utc(2025, 1, 7, 9, 5);
  const std::int64_t cutoff = now - 7 * 86400;
  struct Name {
    std::string name;
    bool deleted;
  };
  // The cutoff is 1735635900 seconds. A recording stamped exactly then stays and one stamped a
  // second earlier goes, so the comparison is strict. A plus sign before the digits is accepted.
  // Missing digits, a letter after them, another prefix, another extension, a change of case or a
  // number too large for 64 bits each leave the file alone, however old it may be.
  const std::vector<Name> names = {
      {fmt::format("parlavo-{}.wav", (now - 8 * 86400) * 1000), true},
      {fmt::format("parlavo-{}.wav", (now - 6 * 86400) * 1000), false},
      {fmt::format("parlavo-{}.wav", cutoff * 1000), false},
      {fmt::format("parlavo-{}.wav", (cutoff - 1) * 1000), true},
      {fmt::format("zindle-{}.wav", now - 8 * 86400), true},
      {fmt::format("parlavo-+{}.wav", now - 8 * 86400), true},
      {"parlavo-.wav", false},
      {"parlavo-12a.wav", false},
      {"PARLAVO-1.wav", false},
      {"parlavo-1.WAV", false},
      {"other-1.wav", false},
      {"parlavo-1.mp3", false},
      {"parlavo-99999999999999999999.wav", false},
  };
  for (const auto& n : names) write_text(recordings() / n.name, "RIFF");

  ASSERT_EQ(sweep_aged_recordings(*manager_).value(), 0u) << "retention off: no file is looked at";
  change_settings([](settings::AppSettings& s) {
    s.audio_retention_enabled = true;
    s.audio_retention_days = settings::AudioRetentionPeriod::Days7;
  });
  // Four names are marked as deleted above. The same manager returned 0 a moment ago, so the sweep
  // goes by the settings as they are at the time of the call.
  EXPECT_EQ(sweep_aged_recordings(*manager_).value(), 4u);
  for (const auto& n : names) EXPECT_EQ(!std::filesystem::exists(recordings() / n.name), n.deleted) << n.name;
}

// A run killed between writing a recording and saving its row leaves a
// recording that no row names: with audio retention on, the next start-up
// removes it when it is newer than the oldest row, and keeps every file a
// row names, every older one and everything that is not a recording. The
// start-up's own work that must not wait for the sweeps runs before them.
TEST_F(HistoryStartupTest, OnlyARecordingNoRowNamesAndNewerThanTheOldestRowGoes) {
  // The rows are stamped 1736240700, after their recordings were made.
  save("parlavo-1736240000000.wav");
  save("zindle-1736240000.wav");
  save("parlavo-1736240001000.wav", "its recording was discarded", false);
  // In seconds this is 1736240800, which is 100 after the stamp of the rows, so it counts as newer
  // than the oldest one.
  const std::string orphan = "parlavo-1736240800000.wav";
  // The first two have the names of recordings but lie 10700 seconds before the rows, and so may
  // belong to a history that is no longer there. The other three don't have the name of a
  // recording.
  const std::vector<std::string> others = {"parlavo-1736230000000.wav", "zindle-1736230000.wav", "notes.txt",
                                           "other-1.wav", "parlavo-1.WAV"};
  write_text(recordings() / orphan, "RIFF");
  for (const auto& name : others) write_text(recordings() / name, "mine");
  // A folder with a recording's name and a time newer than the rows: by name and time it would go,
  // so it stays only because it is not a file.
  std::filesystem::create_directory(recordings() / "parlavo-1736240900000.wav");

  RecordingScope scope;
  RecordingUi ui;
  ASSERT_FALSE(settings_->get_settings().audio_retention_enabled);
  ASSERT_NE(start_history(data_dir(), config(), scope, ui), nullptr);
  EXPECT_TRUE(std::filesystem::exists(recordings() / orphan)) << "retention off: no file is looked at";

  change_settings([](settings::AppSettings& s) { s.audio_retention_enabled = true; });
  // Starts as false, so the check below also fails if the callback is never run.
  bool there_before_sweeps = false;
  // The callback looks at the disk in the middle of the start-up. Finding the orphan there, and
  // missing it after the return, shows that the callback ran before the sweep.
  auto manager = start_history(data_dir(), config(), scope, ui,
                               [&] { there_before_sweeps = std::filesystem::exists(recordings() / orphan); });
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(there_before_sweeps);
  EXPECT_FALSE(std::filesystem::exists(recordings() / orphan));
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(recordings() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(recordings() / "parlavo-1736240000000.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "zindle-1736240000.wav"));
  EXPECT_TRUE(std::filesystem::is_directory(recordings() / "parlavo-1736240900000.wav"));
  const auto infos = log_.at(spdlog::level::info);
  EXPECT_NE(std::ranges::find(infos, "Deleting " + orphan + ": no dictation names it"), infos.end());
  // The count of 1 also shows that no other file was removed as an orphan.
  EXPECT_NE(std::ranges::find(infos, "Startup sweep deleted 1 recording(s) that no dictation names"), infos.end());
}

// A history that is new or holds no row proves nothing about the recordings
// beside it: the user may have moved a damaged database aside.
TEST_F(HistoryStartupTest, RecordingsSurviveADeletedEmptiedOrZeroLengthDatabase) {
  const std::vector<std::string> kept = {"parlavo-1736240000000.wav", "parlavo-1736240100000.wav",
                                         "parlavo-1736240200000.wav"};
  for (const auto& name : kept) save(name);
  change_settings([](settings::AppSettings& s) { s.audio_retention_enabled = true; });
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  // The cases run in this order on one folder and build on each other. The start-up after
  // "deleted" creates the file that the next case cuts to zero bytes, and the one after that
  // creates the table that the DELETE needs.
  const std::vector<Case> cases = {
      {"deleted", [&] { std::filesystem::remove(db_path()); }},
      {"zero-length", [&] { std::filesystem::resize_file(db_path(), 0); }},
      {"no rows", [&] { sql("DELETE FROM transcription_history"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    RecordingScope scope;
    RecordingUi ui;
    auto manager = start_history(data_dir(), config(), scope, ui);
    ASSERT_NE(manager, nullptr);
    // Confirms that the start-up really ran on an empty history; with rows left, the surviving
    // recordings would prove nothing about this case.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM transcription_history"), 0);
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(recordings() / name)) << name;
  }
}

// What each kind of damage to history.db gives at start-up: SQLite's own
// account of it, the file and how to start with an empty history, exit
// status 1, and the file left as it was. A file cut short fails already on
// the start-up's reads of its schema, even with its first page whole; one
// whose later pages are garbled fails the check of every page, before
// anything is written to it.
TEST_F(HistoryStartupTest, ADamagedDatabaseNamesItsFileAndTheWayForward) {
  // A hundred rows of 2000 characters make about 200,000 bytes of text, so the table fills many
  // pages and the cases that cut or garble the file hit real data.
  const std::string long_text(2000, 'x');
  for (int i = 0; i < 100; ++i) save(fmt::format("parlavo-{}.wav", 1736240000000 + i), long_text, false);
  // Kept outside the data folder so that no case damages it, with the process id in the name so
  // that test processes running side by side don't share it.
  const auto healthy = std::filesystem::temp_directory_path() / fmt::format("healthy-{}.db", ::getpid());
  std::filesystem::copy_file(db_path(), healthy, std::filesystem::copy_options::overwrite_existing);
  const auto bytes_of = [](const std::filesystem::path& path, std::size_t size) {
    std::string bytes = settings::testing::read_text(path);
    // Cuts the copy to the wanted length; all sizes used below are smaller than the healthy file.
    bytes.resize(size);
    return bytes;
  };
  const auto db_size = std::filesystem::file_size(healthy);
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string error;
    bool error_begins = false;  // SQLite's account of the fault follows
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [&] {
         std::string noise(8192, '\0');
         // A xorshift generator with a fixed start gives the same noise on each run, so the case
         // can't change its outcome by chance. Each step writes the low byte of x, and 8192 bytes
         // fill two pages of 4096.
         std::uint32_t x = 2463534242u;
         for (auto& ch : noise) {
           x ^= x << 13;
           x ^= x >> 17;
           x ^= x << 5;
           ch = static_cast<char>(x);
         }
         write_text(db_path(), noise);
       },
       "file is not a database"},
      {"50 bytes", [&] { write_text(db_path(), bytes_of(healthy, 50)); }, "database disk image is malformed"},
      {"first page only", [&] { write_text(db_path(), bytes_of(healthy, 4096)); }, "database disk image is malformed"},
      {"half a file", [&] { write_text(db_path(), bytes_of(healthy, db_size / 2)); },
       "database disk image is malformed"},
      // Opens and migrates: only the check of every page finds it.
      {"later pages garbled",
       [&] {
         std::filesystem::copy_file(healthy, db_path(), std::filesystem::copy_options::overwrite_existing);
         // The first 4096 bytes stay whole, so the header and the schema can still be read and the
         // fault shows up only further in.
         parlavo::testing::garble_file_from(db_path(), 4096);
       },
       "the database is damaged (", true},
      {"future schema",
       [&] {
         std::filesystem::copy_file(healthy, db_path(), std::filesystem::copy_options::overwrite_existing);
         sql("PRAGMA user_version = 19");
       },
       "history.db is at schema version 19, newer than this program's 18"},
      {"a folder",
       [&] {
         std::filesystem::remove(db_path());
         std::filesystem::create_directory(db_path());
       },
       "unable to open database file"},
  };
  // Begins with the line break that separates it from the error. It is the same for all cases, so
  // it also serves to find the end of a message below.
  const std::string way_forward = fmt::format(
      "\nThe history is kept in \"{}\". To start with an empty history, move that file to another folder or "
      "rename it, then start Parlavo again. The recordings in \"{}\" stay where they are.",
      db_path().string(), recordings().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without anything at this path, so no damage carries over from the case
    // before.
    std::filesystem::remove_all(db_path());
    c.damage();
    const bool folder = std::filesystem::is_directory(db_path());
    // Read after the damage and before the start-up. A folder has no bytes to compare, so its case
    // skips that check.
    const auto before = folder ? std::string() : settings::testing::read_text(db_path());
    RecordingScope scope;
    RecordingUi ui;
    EXPECT_EQ(start_history(data_dir(), config(), scope, ui), nullptr);
    ASSERT_EQ(ui.shown.size(), 1u);
    std::string message = c.error + way_forward;
    if (c.error_begins) {
      const auto& shown = ui.shown[0].second;
      const auto begins = shown.find(c.error);
      const auto ends = shown.find(way_forward);
      ASSERT_NE(begins, std::string::npos) << shown;
      ASSERT_NE(ends, std::string::npos) << shown;
      // SQLite's own account can't be written down in advance, so the message is cut out of the
      // dialog, from the first match of the error to the end of the way forward. With begins at
      // 70, ends at 150 and 200 characters of way forward, it takes 280. Both searches find the
      // German half, and the comparison below then requires the English half to carry the same
      // text.
      message = shown.substr(begins, ends + way_forward.size() - begins);
      // The account must close its bracket right at the end of a line, before the way forward
      // begins.
      EXPECT_NE(message.find(")\n"), std::string::npos) << message;
    }
    EXPECT_EQ(ui.shown[0].second, "Parlavo konnte nicht starten (history database) und beendet sich.\n" + message +
                                      "\n\nParlavo could not start (history database) and will close.\n" +
                                      message);
    EXPECT_EQ(ui.exits, std::vector<int>{1});
    if (!folder) {
      EXPECT_EQ(settings::testing::read_text(db_path()), before);
    }
  }
  std::filesystem::remove(healthy);
}

TEST_F(HistoryStartupTest, TheCounterSweepDropsWordsThatCanNeverBeLearned) {
  // Of the pairs, the two whose written form adds a comma or a full stop inside the word go. 'a,b'
  // stays although its written form has a comma as well, so a comma alone doesn't decide it. Of
  // the targets, the single letter and the one with a space go, while the umlaut and the hyphen
  // with digits stay.
  sql("INSERT INTO correction_pairs (spoken, written, seen) VALUES "
      "('hello', 'hello,world', 1), ('end', 'end.Next', 1), ('a,b', 'c,d', 1), ('colour', 'color', 2);"
      "INSERT INTO correction_targets (word, written, seen) VALUES "
      "('a', 'a', 1), ('zürich', 'Zürich', 1), ('new york', 'New York', 1), ('covid-19', 'COVID-19', 1);");
  // Counts both tables together: two pairs and two targets.
  EXPECT_EQ(sweep_unlearnable_correction_counters(*manager_).value(), 4u);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_pairs"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_pairs WHERE spoken = 'a,b'"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_targets"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_targets WHERE word IN ('zürich', 'covid-19')"), 2);
}

}  // namespace
}  // namespace parlavo::history::testing
