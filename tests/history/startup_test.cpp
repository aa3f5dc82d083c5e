// The history's start-up: the recordings folder, the sweeps, the playback
// grant and the failure dialog that ends a start-up the history cannot make.

#include "support.hpp"

namespace parlavo::history::testing {
namespace {

struct RecordingUi final : StartupFailureUi {
  void show_error(std::string_view title, std::string_view text) override {
    shown.emplace_back(std::string(title), std::string(text));
  }
  void exit(int status) override { exits.push_back(status); }
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<int> exits;
};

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
    auto connection = sql::Connection::open(data / "history.db", kBusyTimeout);
    ASSERT_TRUE(connection->exec("PRAGMA user_version = 19"));
  }
  RecordingScope scope;
  RecordingUi ui;
  EXPECT_EQ(start_history(data, config(), scope, ui), nullptr);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].first, "Parlavo");
  const std::string error = "history.db is at schema version 19, newer than this program's 18";
  EXPECT_EQ(ui.shown[0].second, "Parlavo konnte nicht starten (history database) und beendet sich.\n" + error +
                                    "\n\nParlavo could not start (history database) and will close.\n" + error);
  EXPECT_EQ(ui.exits, std::vector<int>{1});
  EXPECT_TRUE(scope.folders.empty());
  auto errors = log.at(spdlog::level::err);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Failed to initialize history database: " + error);

  RecordingUi no_dir_ui;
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
  const auto aside = data / fmt::format("recordings.file-{}", clock_->unix_millis());
  EXPECT_EQ(settings::testing::read_text(aside), "not a folder");
  EXPECT_FALSE(log.warnings().empty());
}

TEST_F(HistoryStartupTest, TheRecordingsSweepJudgesTheTimeInEachName) {
  const std::int64_t now = utc(2025, 1, 7, 9, 5);
  const std::int64_t cutoff = now - 7 * 86400;
  struct Name {
    std::string name;
    bool deleted;
  };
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
  EXPECT_EQ(sweep_aged_recordings(*manager_).value(), 4u);
  for (const auto& n : names) EXPECT_EQ(!std::filesystem::exists(recordings() / n.name), n.deleted) << n.name;
}

// A run killed between writing a recording and saving its row leaves a
// recording that no row names: the next start-up removes it, also with audio
// retention off, and keeps every file a row names. The start-up's own work
// that must not wait for the sweeps runs before them.
TEST_F(HistoryStartupTest, RecordingsNoRowNamesGoAtStartUpWhateverTheRetention) {
  save("parlavo-1736240000000.wav");
  save("zindle-1736240000.wav");
  save("parlavo-1736240001000.wav", "its recording was discarded", false);
  const std::vector<std::string> orphans = {"parlavo-1736240100000.wav", "zindle-1736240100.wav"};
  const std::vector<std::string> others = {"notes.txt", "other-1.wav", "parlavo-1.WAV"};
  for (const auto& name : orphans) write_text(recordings() / name, "RIFF");
  for (const auto& name : others) write_text(recordings() / name, "mine");
  std::filesystem::create_directory(recordings() / "parlavo-1736240200000.wav");
  ASSERT_FALSE(settings_->get_settings().audio_retention_enabled);

  RecordingScope scope;
  RecordingUi ui;
  std::vector<std::string> still_there_before_sweeps;
  auto manager = start_history(data_dir(), config(), scope, ui, [&] {
    for (const auto& name : orphans)
      if (std::filesystem::exists(recordings() / name)) still_there_before_sweeps.push_back(name);
  });
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(still_there_before_sweeps, orphans);
  for (const auto& name : orphans) EXPECT_FALSE(std::filesystem::exists(recordings() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(recordings() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(recordings() / "parlavo-1736240000000.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "zindle-1736240000.wav"));
  EXPECT_TRUE(std::filesystem::is_directory(recordings() / "parlavo-1736240200000.wav"));
  EXPECT_EQ(sweep_unnamed_recordings(*manager).value(), 0u);
}

TEST_F(HistoryStartupTest, TheCounterSweepDropsWordsThatCanNeverBeLearned) {
  sql("INSERT INTO correction_pairs (spoken, written, seen) VALUES "
      "('hello', 'hello,world', 1), ('end', 'end.Next', 1), ('a,b', 'c,d', 1), ('colour', 'color', 2);"
      "INSERT INTO correction_targets (word, written, seen) VALUES "
      "('a', 'a', 1), ('zürich', 'Zürich', 1), ('new york', 'New York', 1), ('covid-19', 'COVID-19', 1);");
  EXPECT_EQ(sweep_unlearnable_correction_counters(*manager_).value(), 4u);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_pairs"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_pairs WHERE spoken = 'a,b'"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_targets"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM correction_targets WHERE word IN ('zürich', 'covid-19')"), 2);
}

}  // namespace
}  // namespace parlavo::history::testing
