// history.db reaching the latest schema from every starting point the start-up
// meets, as one table of fixture databases built with SQL.

#include <fstream>
#include <sstream>

#include "managers/history/schema.hpp"
#include "support.hpp"

namespace parlavo::history::testing {
namespace {

// Joins the migrations from one step to another, both included. Steps count from 1 and the array
// from 0, so steps(1, 5) takes indexes 0 to 4. It leaves user_version alone; a fixture that needs
// a version sets it after the script.
std::string steps(int from, int to) {
  std::string script;
  for (int i = from; i <= to; ++i) script += std::string(HISTORY_MIGRATIONS[static_cast<std::size_t>(i - 1)]) + "\n";
  return script;
}

// Builds the older tracking table with one row more than max_success, and that last row is always
// unsuccessful. legacy_table(12, true) gives versions 1 to 12 as successes and 13 as a failure, so
// the conversion has to pick the highest successful step, 12, and not the highest row. With
// any_success false all 13 rows are failures.
std::string legacy_table(int max_success, bool any_success) {
  std::string script =
      "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
      "execution_time BIGINT NOT NULL);\n";
  for (int i = 1; i <= max_success + 1; ++i) {
    bool success = any_success && i <= max_success;
    script += fmt::format("INSERT INTO _sqlx_migrations VALUES ({}, 'step', CURRENT_TIMESTAMP, {}, x'00', 1);\n", i,
                          success ? 1 : 0);
  }
  return script;
}

// A file that doesn't exist reads as an empty string, which is what the fixture without a database
// gets.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Fixture {
  const char* name;
  std::string setup;  // SQL run on a new history.db; empty: no database at all
  bool fatal;
  // Holds for fatal fixtures too, where it is the version the file already had.
  int version_after;
  const char* log_line;  // a line the start-up logs, or ""
};

TEST(HistorySchema, FixtureDatabasesReachTheLatestVersionOrStopAsTheStartUpSays) {
  const std::string row =
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
      "VALUES ('parlavo-1.wav', 1700000000, 1, 'old', 'kept text');\n";
  // With both a user_version and a legacy table, the user_version decides: 5 is the logged
  // starting point although the table says 12. The legacy fixture without any success stops at
  // version 0 even though its tables exist. In the last one step 15 has already run but the
  // version says 14, so the start-up runs it a second time, fails, and must leave 14 behind.
  const std::vector<Fixture> fixtures = {
      {"fresh", "", false, 18, "Database migrated from version 0 to 18"},
      {"version 5 with rows", steps(1, 5) + row + "PRAGMA user_version = 5;", false, 18,
       "Database migrated from version 5 to 18"},
      {"version 5 beside a legacy table", steps(1, 5) + row + legacy_table(12, true) + "PRAGMA user_version = 5;",
       false, 18, "Database migrated from version 5 to 18"},
      {"legacy with 12 successful steps", steps(1, 12) + row + legacy_table(12, true), false, 18,
       "Migration tracking converted: user_version set to 12"},
      {"legacy, all unsuccessful", steps(1, 12) + row + legacy_table(12, false), true, 0, ""},
      {"version 18", steps(1, 18) + row + "PRAGMA user_version = 18;", false, 18,
       "Database already at latest version 18"},
      {"version 19", steps(1, 18) + row + "PRAGMA user_version = 19;", true, 19, ""},
      {"step 15 fails", steps(1, 14) + row + std::string(HISTORY_MIGRATIONS[14]) + "PRAGMA user_version = 14;", true,
       14, ""},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    TempDir temp;
    LogCapture log;
    auto data = temp.path() / "data";
    std::filesystem::create_directories(data);
    auto db = data / "history.db";
    if (!fixture.setup.empty()) {
      // This connection closes at the end of the block, so the file is read into "before" only
      // when the setup is finished with it.
      auto connection = sql::Connection::open(db, kBusyTimeout);
      ASSERT_TRUE(connection);
      ASSERT_TRUE(connection->exec(fixture.setup));
    }
    const std::string before = file_bytes(db);

    auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
    auto created = create_history_manager(data, {{}, {}, settings, std::make_shared<RecordingEvents>()});
    EXPECT_EQ(!created, fixture.fatal) << (created ? "" : created.error().message);
    if (fixture.fatal) {
      // Compared before the test opens its own connection below, so any difference comes from the
      // start-up.
      EXPECT_EQ(file_bytes(db), before) << "a failed start-up leaves the file as it was";
    }

    auto connection = sql::Connection::open(db, kBusyTimeout);
    ASSERT_TRUE(connection);
    // A failed read gives -1, which matches no fixture's expected version.
    EXPECT_EQ(read_user_version(*connection).value_or(-1), fixture.version_after);
    if (*fixture.log_line) {
      bool found = false;
      for (const auto& line : log.lines()) found = found || line.text == fixture.log_line;
      EXPECT_TRUE(found) << fixture.log_line;
    }
    if (!fixture.fatal) {
      auto columns = connection->prepare("SELECT COUNT(*) FROM pragma_table_info('transcription_history')");
      ASSERT_TRUE(columns && columns->step().value_or(false));
      // The column count after step 18. A later migration that adds a column has to change this
      // number along with the versions in the table above.
      EXPECT_EQ(columns->integer_at(0).value_or(0), 19);
      auto tables = connection->prepare(
          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('custom_word_usage', "
          "'correction_pairs', 'correction_targets', 'thinness_samples')");
      ASSERT_TRUE(tables && tables->step().value_or(false));
      EXPECT_EQ(tables->integer_at(0).value_or(0), 4);
      // The fresh fixture never had a row to keep.
      if (!fixture.setup.empty()) {
        auto kept = connection->prepare("SELECT transcription_text, saved FROM transcription_history");
        ASSERT_TRUE(kept && kept->step().value_or(false));
        EXPECT_EQ(kept->text("transcription_text").value_or(""), "kept text");
      }
    }
  }
}

TEST(HistorySchema, AFreshDatabaseAnswersVersion18ToTheSqliteShell) {
  TempDir temp;
  auto data = temp.path() / "data";
  auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
  // The returned manager is a temporary and is gone when this statement ends, before the shell
  // opens the file.
  ASSERT_TRUE(create_history_manager(data, {{}, {}, settings, nullptr}));
  std::string command = "sqlite3 '" + (data / "history.db").string() + "' 'PRAGMA user_version'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[32] = {};
  // If the shell can't be run or prints nothing to its output, the string stays empty and the
  // comparison below fails.
  std::string out = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  EXPECT_EQ(out, "18\n");
}

}  // namespace
}  // namespace parlavo::history::testing
