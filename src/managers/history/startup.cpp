/*
 * Opens the history when the application starts, then clears out recordings and counters that are
 * no longer wanted. start_history drives it all: open_history prepares the folder, checks and
 * migrates the database and builds the manager, and a failure there ends in a dialog and a request
 * to exit. The clean-ups and the playback grant come afterwards, and their failures are only
 * logged. Whether the database was new is found out before the migrations and carried in
 * OpenedHistory, because the sweep of unnamed recordings depends on it and the migrated file can
 * no longer tell.
 */
#include "managers/history/startup.hpp"

#include <charconv>
#include <set>
#include <fmt/format.h>

#include "managers/history/discard_marker.hpp"
#include "managers/history/file_names.hpp"
#include "managers/history/log_targets.hpp"
#include "managers/history/schema.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/correction_words.hpp"

namespace parlavo::history {

namespace fs = std::filesystem;

namespace {

auto app_log() { return log::get("parlavo_app_lib"); }

Status ensure_recordings_dir(const fs::path& dir, std::int64_t now_ms) {
  std::error_code ec;
  // status follows links, so a link to a folder is accepted as the recordings folder.
  if (fs::is_directory(fs::status(dir, ec))) return {};
  // symlink_status does not follow links, so a link whose target is gone also counts as existing
  // and is moved aside instead of blocking the new folder.
  if (fs::exists(fs::symlink_status(dir, ec))) {
    // A file where the folder belongs would make every recording fail later:
    // keep it under another name and make the folder.
    fs::path aside = dir;
    // Appends to the name without a separator, so the file stays in the same parent folder:
    // "recordings" at 1700000000000 becomes "recordings.file-1700000000000".
    aside += fmt::format(".file-{}", now_ms);
    fs::rename(dir, aside, ec);
    if (ec) return fail(fmt::format("{} is not a folder and cannot be moved aside: {}", quoted(dir), ec.message()));
    history_log()->warn("{} was not a folder; moved it to {}", quoted(dir), quoted(aside));
  }
  // Creates missing parents as well, so on a first start this also makes the application data
  // folder.
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to create the recordings directory {}: {}", quoted(dir), ec.message()));
  history_log()->debug("Created recordings directory: {}", quoted(dir));
  return {};
}

// Days times 86400 seconds: 7 days give 604800, 14 give 1209600 and 30 give 2592000.
std::int64_t age_limit_seconds(settings::AudioRetentionPeriod period) {
  switch (period) {
    case settings::AudioRetentionPeriod::Days7: return 604800;
    case settings::AudioRetentionPeriod::Days14: return 1209600;
    case settings::AudioRetentionPeriod::Days30: return 2592000;
  }
  // Reached only by a value outside the three enumerators, which then counts as 14 days.
  return 1209600;
}

// The creation time in a recording's name, in Unix seconds.
std::optional<std::int64_t> recording_time(std::string_view name) {
  // A name must have one of the two prefixes, the ending ".wav" and a number between them. Any
  // other file has no time, and both sweeps that ask for one leave it alone.
  if (name.starts_with("parlavo-")) {
    name.remove_prefix(8);
  } else if (name.starts_with("zindle-")) {
    name.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (!name.ends_with(".wav")) return std::nullopt;
  name.remove_suffix(4);
  // from_chars does not accept a leading plus sign, so one is removed first.
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The number must fill the whole rest: "1700000000-2" stops at the hyphen and is rejected, as is
  // a number too large for 64 bits.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  // Names may hold seconds or milliseconds, told apart by size. 1700000000 is below the limit and
  // stays; 1700000000123 is above it and becomes 1700000000. Read as seconds the limit lies beyond
  // the year 5000, read as milliseconds in 1973, so present-day times fall clearly on one side.
  return number >= 100000000000 ? number / 1000 : number;
}

// Deletes each recording of `dir` that `doomed` picks, in listing order; a
// failed delete is logged ("<failure> <name>: <error>") and the sweep goes
// on. The number deleted, or the listing's error.
Result<std::size_t> delete_recordings(
    const fs::path& dir, std::string_view failure,
    const std::function<bool(const fs::directory_entry&, std::string_view name)>& doomed) {
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) return fail(ec.message());
  std::size_t deleted = 0;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!doomed(*it, name)) continue;
    // Separate from ec, which belongs to the listing, so that a file that cannot be deleted does
    // not end the walk.
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed) {
      history_log()->error("{} {}: {}", failure, name, removed.message());
    } else {
      ++deleted;
    }
  }
  return deleted;
}

// Opens, converts the legacy record and migrates; the schema version the file
// had before the migrations (0 for a file this start created or found empty).
Result<std::int32_t> open_and_migrate(const fs::path& db_path) {
  history_log()->info("Initializing database at {}", quoted(db_path));
  auto connection = sql::Connection::open(db_path, kStartupBusyTimeout, true);
  if (!connection) return std::unexpected(connection.error());
  // Before anything writes to it: a file whose later pages are damaged opens
  // and migrates, and then fails every dictation's row.
  if (auto checked = check_database_pages(*connection); !checked) return std::unexpected(checked.error());
  // Must come before the version is read: a database with five steps in the legacy table still has
  // user_version 0, and would be taken for a new one until the conversion sets it to 5.
  if (auto converted = convert_legacy_migration_tracking(*connection); !converted)
    return std::unexpected(converted.error());
  auto found = read_user_version(*connection);
  if (!found) return std::unexpected(found.error());
  if (auto migrated = run_migrations(*connection); !migrated) return std::unexpected(migrated.error());
  // The version read before run_migrations; afterwards it would be the latest one for every
  // database.
  return *found;
}

// The database error as the failure dialog shows it: what went wrong, which
// file, and how to start anyway without losing the recordings.
Error database_failure(const fs::path& db_path, const fs::path& recordings_dir, const Error& error) {
  std::string text = error.message;
  text += fmt::format(
      "\nThe history is kept in {}. To start with an empty history, move that file to another folder or "
      "rename it, then start Parlavo again. The recordings in {} stay where they are.",
      quoted(db_path), quoted(recordings_dir));
  return Error{std::move(text)};
}

}  // namespace

// Asks SQLite for at most one problem, as a single one is enough to refuse the file. A sound
// database answers with one row holding "ok"; otherwise the row describes the damage, and that
// text goes into the error. quick_check leaves out the comparison of indexes with their tables,
// which makes it faster than the full integrity check.
Status check_database_pages(sql::Connection& connection) {
  auto check = connection.prepare("PRAGMA quick_check(1)");
  if (!check) return std::unexpected(check.error());
  auto row = check->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("the database check gave no answer");
  auto verdict = check->text("quick_check");
  if (!verdict) return std::unexpected(verdict.error());
  if (*verdict != "ok") return fail(fmt::format("the database is damaged ({})", *verdict));
  return {};
}

// Runs the same opening, check and migration as open_history, but makes no folder, adds no advice
// to the error and drops the version found.
Status init_database(const fs::path& db_path) {
  auto found = open_and_migrate(db_path);
  if (!found) return std::unexpected(found.error());
  return {};
}

Result<OpenedHistory> open_history(const Result<fs::path>& app_data_dir, HistoryManagerConfig services) {
  if (!app_data_dir) return std::unexpected(app_data_dir.error());
  // Both paths are set here, replacing whatever the caller had put into the configuration.
  services.recordings_dir = *app_data_dir / "recordings";
  services.db_path = *app_data_dir / "history.db";
  // Comes before the database, because SQLite creates a missing file but not the folder it belongs
  // in.
  if (auto dir = ensure_recordings_dir(services.recordings_dir, services.clock->unix_millis()); !dir)
    return std::unexpected(dir.error());
  auto found = open_and_migrate(services.db_path);
  if (!found) return std::unexpected(database_failure(services.db_path, services.recordings_dir, found.error()));
  // Version 0 means that no schema step had been applied before this start. The configuration is
  // moved away here, so nothing may use it afterwards.
  return OpenedHistory{std::make_shared<HistoryManager>(std::move(services)), *found == 0};
}

// Drops the database_is_new flag. A caller that also wants sweep_unnamed_recordings has to use
// open_history, since the flag cannot be worked out later.
Result<std::shared_ptr<HistoryManager>> create_history_manager(const Result<fs::path>& app_data_dir,
                                                               HistoryManagerConfig services) {
  auto opened = open_history(app_data_dir, std::move(services));
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->manager);
}

Result<std::size_t> sweep_aged_recordings(const HistoryManager& manager) {
  auto settings = manager.settings()->get_settings();
  if (!settings.audio_retention_enabled) return std::size_t{0};
  // With the clock at 1700000000 and a limit of 7 days the cutoff is 1699395200: a recording of
  // 1699395199 goes, one of exactly 1699395200 stays.
  const std::int64_t cutoff = manager.now_seconds() - age_limit_seconds(settings.audio_retention_days);
  auto deleted = delete_recordings(manager.recordings_dir(), "Failed to delete aged-out recording",
                                   [cutoff](const fs::directory_entry&, std::string_view name) {
                                     // The age comes from the name, not from the file's
                                     // modification time, so copying or restoring the folder does
                                     // not make old recordings young. Database rows that name a
                                     // deleted file are not touched here.
                                     auto seconds = recording_time(name);
                                     return seconds && *seconds < cutoff;
                                   });
  if (!deleted) return deleted;
  if (*deleted > 0) history_log()->info("Startup audio sweep deleted {} recording(s)", *deleted);
  return deleted;
}

Result<std::size_t> sweep_unnamed_recordings(const HistoryManager& manager, bool database_is_new) {
  // Does nothing while retention is switched off. A new database names no recordings, so every
  // file kept from an earlier history would look abandoned.
  if (!manager.settings()->get_settings().audio_retention_enabled || database_is_new) return std::size_t{0};
  // The transparent comparison lets contains take a string_view without building a string for each
  // file.
  std::set<std::string, std::less<>> named;
  std::optional<std::int64_t> oldest;
  {
    // The inner scope ends the statement and the connection before files are deleted, so the
    // database is not held open during the sweep.
    auto connection = manager.open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto stmt = connection->prepare("SELECT file_name, timestamp FROM transcription_history");
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
      auto row = stmt->step();
      // A failed read has to end the sweep: with only part of the names collected, recordings that
      // are still in use would be deleted.
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto name = stmt->text("file_name");
      if (!name) return std::unexpected(name.error());
      auto when = stmt->integer("timestamp");
      if (!when) return std::unexpected(when.error());
      named.insert(std::move(*name));
      // The first row sets the value and later rows can only lower it: 1700000500 followed by
      // 1700000000 leaves 1700000000. The column must hold Unix seconds, as it is compared with
      // recording_time.
      oldest = std::min(oldest.value_or(*when), *when);
    }
  }
  // Without a row nothing proves that a recording lost its dictation: the
  // history may have been replaced or emptied while the recordings stayed.
  if (!oldest) return std::size_t{0};
  auto deleted = delete_recordings(manager.recordings_dir(), "Failed to delete the recording that no dictation names",
                                   [&](const fs::directory_entry& entry, std::string_view name) {
                                     std::error_code ec;
                                     auto made = recording_time(name);
                                     // Only a file made after the oldest row can be judged by this
                                     // history. With that row at 1700000000, a recording from
                                     // 1700000000 or earlier stays, while one from 1700000001 goes
                                     // if no row names it. Files without a time in their name and
                                     // anything but regular files stay too, including a file whose
                                     // type cannot be read.
                                     if (!made || *made <= *oldest || named.contains(name) ||
                                         !entry.is_regular_file(ec))
                                       return false;
                                     history_log()->info("Deleting {}: no dictation names it", name);
                                     return true;
                                   });
  if (!deleted) return deleted;
  if (*deleted > 0) history_log()->info("Startup sweep deleted {} recording(s) that no dictation names", *deleted);
  return deleted;
}

Result<std::size_t> sweep_unlearnable_correction_counters(const HistoryManager& manager) {
  namespace rules = text::correction_learning;
  auto connection = manager.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Reads the whole result into memory and finishes the statement before returning, so the loops
  // below delete rows while no query is still walking the same table. The two names choose the
  // columns, and a NULL or non-text value in either ends the sweep with an error.
  auto read_pairs = [&](std::string_view sql, std::string_view a,
                        std::string_view b) -> Result<std::vector<std::pair<std::string, std::string>>> {
    auto stmt = connection->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::pair<std::string, std::string>> rows;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return rows;
      auto first = stmt->text(a);
      if (!first) return std::unexpected(first.error());
      auto second = stmt->text(b);
      if (!second) return std::unexpected(second.error());
      rows.emplace_back(std::move(*first), std::move(*second));
    }
  };
  std::size_t dropped = 0;
  auto pairs = read_pairs("SELECT spoken, written FROM correction_pairs", "spoken", "written");
  if (!pairs) return std::unexpected(pairs.error());
  for (const auto& [spoken, written] : *pairs) {
    // Punctuation glued into the written form counts against a pair only when the spoken form has
    // none; a pair with it on both sides stays unless the first test catches it.
    if (rules::only_adds_punctuation(spoken, written) ||
        (rules::has_glued_punctuation(written) && !rules::has_glued_punctuation(spoken))) {
      if (auto done = HistoryManager::delete_correction_pair(*connection, spoken, written); !done)
        return std::unexpected(done.error());
      ++dropped;
    }
  }
  auto targets = read_pairs("SELECT word, written FROM correction_targets", "word", "written");
  if (!targets) return std::unexpected(targets.error());
  for (const auto& [word, written] : *targets) {
    // The written form decides, but the row is deleted by its word.
    if (!rules::is_learnable_word(written)) {
      if (auto done = HistoryManager::delete_correction_target(*connection, word); !done)
        return std::unexpected(done.error());
      ++dropped;
    }
  }
  if (dropped > 0) history_log()->info("Startup sweep dropped {} correction counter(s) that can never be learned", dropped);
  return dropped;
}

Status grant_recordings_playback(const HistoryManager& manager, AssetScopeGrant& scope) {
  return scope.allow_directory(manager.recordings_dir());
}

// The log entry is written first, because show_error waits until the user closes the box. The
// positional arguments {0} and {1} put the same cause and error into the German and the English
// text.
void report_startup_failure(StartupFailureUi& ui, std::string_view what, const Error& error) {
  app_log()->error("Failed to initialize {}: {}", what, error.message);
  ui.show_error("Parlavo", fmt::format("Parlavo konnte nicht starten ({0}) und beendet sich.\n{1}\n\n"
                                       "Parlavo could not start ({0}) and will close.\n{1}",
                                       what, error.message));
  ui.exit(kStartupFailureExitStatus);
}

std::shared_ptr<HistoryManager> start_history(const Result<fs::path>& app_data_dir, HistoryManagerConfig services,
                                              AssetScopeGrant& scope, StartupFailureUi& ui,
                                              const std::function<void()>& before_sweeps) {
  auto opened = open_history(app_data_dir, std::move(services));
  if (!opened) {
    report_startup_failure(ui, "history database", opened.error());
    // exit only asks the application to end and may return, so callers must be ready for a null
    // manager.
    return nullptr;
  }
  auto* manager = &opened->manager;
  // The hook may be empty. It runs when the database is ready but before any clean-up has deleted
  // something.
  if (before_sweeps) before_sweeps();
  // From here on each step stands alone: a failure is logged as a warning, the next step still
  // runs, and the caller gets a usable manager.
  if (auto swept = (*manager)->cleanup_old_entries(); !swept)
    app_log()->warn("Startup history sweep failed: {}", swept.error().message);
  if (auto swept = discard_marked_recordings((*manager)->recordings_dir()); !swept)
    app_log()->warn("Startup removal of the last run's unkept recordings failed: {}", swept.error().message);
  if (auto swept = sweep_aged_recordings(**manager); !swept)
    app_log()->warn("Startup audio sweep failed: {}", swept.error().message);
  // Uses the flag saved by open_history, as user_version already shows the latest step by now.
  if (auto swept = sweep_unnamed_recordings(**manager, opened->database_is_new); !swept)
    app_log()->warn("Startup sweep of recordings without a dictation failed: {}", swept.error().message);
  if (auto swept = sweep_unlearnable_correction_counters(**manager); !swept)
    app_log()->warn("Startup correction counter sweep failed: {}", swept.error().message);
  if (auto granted = grant_recordings_playback(**manager, scope); !granted)
    app_log()->warn("Could not open the recordings folder for playback: {}", granted.error().message);
  return *manager;
}

}  // namespace parlavo::history
