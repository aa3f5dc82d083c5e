/*
 * Brings history.db to the current table layout, using SQLite's user_version as the count of
 * migration steps already applied. Databases tracked by the older _sqlx_migrations table need
 * convert_legacy_migration_tracking first, which copies their progress into user_version. After
 * that, run_migrations applies the steps still pending and stores the new version in the same
 * transaction.
 */
#include "managers/history/schema.hpp"

#include <fmt/format.h>

#include "managers/history/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::history {

// The position is the version: the statement at index i takes a database from version i to i + 1.
// Existing entries must therefore keep their place and meaning, and new ones go at the end
// together with a higher kLatestSchemaVersion. Added NOT NULL columns carry a default because
// SQLite needs a value for rows that already exist.
const std::array<std::string_view, kLatestSchemaVersion> HISTORY_MIGRATIONS = {
    // 1
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    file_name TEXT NOT NULL,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "    title TEXT NOT NULL,\n"
    "    transcription_text TEXT NOT NULL\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
    "ALTER TABLE transcription_history ADD COLUMN app_context TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN retranscribed INTEGER NOT NULL DEFAULT 0;",
    // 7
    "CREATE TABLE IF NOT EXISTS custom_word_usage (\n"
    "    word TEXT PRIMARY KEY,\n"
    "    applied INTEGER NOT NULL DEFAULT 0\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN duration_ms INTEGER;",
    "ALTER TABLE transcription_history ADD COLUMN correction_extent TEXT;",
    // 10
    "CREATE TABLE IF NOT EXISTS correction_pairs (\n"
    "    spoken TEXT NOT NULL,\n"
    "    written TEXT NOT NULL,\n"
    "    seen INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (spoken, written)\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN polish_reverted BOOLEAN NOT NULL DEFAULT 0;",
    // 12
    "CREATE TABLE IF NOT EXISTS correction_targets (\n"
    "    word TEXT NOT NULL PRIMARY KEY,\n"
    "    written TEXT NOT NULL,\n"
    "    seen INTEGER NOT NULL DEFAULT 0\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN post_process_duration_ms INTEGER;",
    "ALTER TABLE transcription_history ADD COLUMN transcription_model TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_provider TEXT;",
    // 16
    "CREATE TABLE IF NOT EXISTS thinness_samples (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    rate REAL NOT NULL,\n"
    "    created_at INTEGER NOT NULL\n"
    ");",
    "ALTER TABLE transcription_history ADD COLUMN snippet BOOLEAN NOT NULL DEFAULT 0;",
    "ALTER TABLE transcription_history ADD COLUMN dictation_id TEXT;",
};

namespace {

Status set_user_version(sql::Connection& connection, std::int32_t version) {
  return connection.exec(fmt::format("PRAGMA user_version = {}", version));
}

}  // namespace

// SQLite reports 0 for a database that never set the value, which makes a new file start at the
// first step. The field is a signed 32-bit integer, so the narrowing cast loses nothing.
Result<std::int32_t> read_user_version(sql::Connection& connection) {
  auto stmt = connection.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("PRAGMA user_version returned no row");
  auto value = stmt->integer_at(0);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::int32_t>(*value);
}

// Without this conversion a legacy database would report version 0, and run_migrations would add
// columns that already exist, which SQLite rejects. With a recorded version of 5, user_version
// becomes 5 and migration resumes at index 5, the retranscribed column.
Status convert_legacy_migration_tracking(sql::Connection& connection) {
  // A failed query counts as a missing table, so the conversion is then skipped without an error.
  auto has_table = [&]() -> bool {
    auto stmt =
        connection.prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='_sqlx_migrations'");
    if (!stmt || !stmt->step().value_or(false)) return false;
    return stmt->integer_at(0).value_or(0) != 0;
  };
  if (!has_table()) return {};
  auto version = read_user_version(connection);
  if (!version) return std::unexpected(version.error());
  // A positive version takes precedence over the old table, so calling this again after a
  // conversion changes nothing.
  if (*version > 0) return {};
  // An empty table, one without successful rows and a failed query all give 0, which leaves
  // user_version untouched.
  auto legacy = [&]() -> std::int64_t {
    auto stmt = connection.prepare("SELECT COALESCE(MAX(version), 0) FROM _sqlx_migrations WHERE success = 1");
    if (!stmt || !stmt->step().value_or(false)) return 0;
    return stmt->integer_at(0).value_or(0);
  }();
  // The upper bound keeps the cast to 32 bits below exact.
  if (legacy <= 0 || legacy > INT32_MAX) return {};
  history_log()->info("Converting the legacy migration record at version {}", legacy);
  if (auto set = set_user_version(connection, static_cast<std::int32_t>(legacy)); !set) return set;
  history_log()->info("Migration tracking converted: user_version set to {}", legacy);
  return {};
}

Status run_migrations(sql::Connection& connection) {
  auto before = read_user_version(connection);
  if (!before) return std::unexpected(before.error());
  history_log()->debug("Database version before migration: {}", *before);
  if (*before < 0) return fail(fmt::format("history.db has a negative schema version {}", *before));
  // A newer layout is refused before anything is written, since this table of steps knows nothing
  // about it.
  if (*before > kLatestSchemaVersion) {
    return fail(fmt::format("history.db is at schema version {}, newer than this program's {}", *before,
                            kLatestSchemaVersion));
  }
  if (*before < kLatestSchemaVersion) {
    // All pending steps share one transaction, so a database never commits with only some of them
    // applied; each error path returns before the commit.
    auto transaction = sql::Transaction::begin(connection, "DEFERRED");
    if (!transaction) return std::unexpected(transaction.error());
    // At version 6 the first statement run is index 6, which creates custom_word_usage and is
    // reported as step 7 if it fails.
    for (auto step = *before; step < kLatestSchemaVersion; ++step) {
      if (auto applied = connection.exec(HISTORY_MIGRATIONS[static_cast<std::size_t>(step)]); !applied) {
        return fail(fmt::format("migration step {} failed: {}", step + 1, applied.error().message));
      }
    }
    // Setting the version before the commit keeps the number and the tables in agreement.
    if (auto set = set_user_version(connection, kLatestSchemaVersion); !set) return set;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  auto after = read_user_version(connection);
  if (!after) return std::unexpected(after.error());
  if (*after > *before) {
    history_log()->info("Database migrated from version {} to {}", *before, *after);
  } else {
    history_log()->debug("Database already at latest version {}", *after);
  }
  return {};
}

}  // namespace parlavo::history
