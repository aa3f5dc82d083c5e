/*
 * Keeps dictations as rows of a database table and their recordings as files in one folder, and
 * removes the two together. Operations on the database open a connection for the call; helpers
 * that take a connection work on the caller's. A stored file name has to pass is_bare_file_name
 * before it becomes a path to read or delete. Where a change is announced, the event goes out
 * after the statement has finished, so a listener that reads back finds the new state. A recording
 * that cannot be removed and an event that cannot be sent are logged and do not fail the
 * operation.
 */
#include "managers/history/history_manager.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <unordered_set>

#include "managers/history/file_names.hpp"
#include "managers/history/local_time.hpp"
#include "managers/history/log_targets.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::history {

namespace fs = std::filesystem;

namespace {

// Zero and negative durations count as unknown: 0 and -5 become empty, 1200 stays.
std::optional<std::int64_t> positive(std::optional<std::int64_t> value) {
  return value && *value > 0 ? value : std::nullopt;
}

// A text of nothing but white space counts as absent. One that passes is returned as it came, not
// trimmed.
std::optional<std::string> not_blank(const std::optional<std::string>& value) {
  return value && !text::trim(*value).empty() ? value : std::nullopt;
}

// Clamps instead of wrapping: -1 gives 0 and 5000000000 gives 4294967295, where a plain cast would
// give 705032704.
std::uint32_t to_u32_saturating(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(value, UINT32_MAX));
}

std::string select_entry_sql() { return fmt::format("SELECT {} FROM transcription_history WHERE id = ?1", HISTORY_COLUMNS); }

// Runs a counting upsert of two bound texts and answers the count it
// stored. One statement, so a concurrent counter cannot slip between the
// increment and the read; the increment is committed only when the
// statement finishes, and a commit that fails (a busy database) takes it
// back, so the count is answered only after that.
Result<std::int64_t> upsert_count(Result<sql::Connection> connection, std::string_view upsert,
                                  std::string_view first, std::string_view second) {
  // The connection comes in as a Result, so callers can pass open_connection() directly and a
  // failed open is reported like any other failure.
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(upsert);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, first).bind(2, second);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("Query returned no rows");
  auto seen = statement->integer("seen");
  if (!seen) return seen;
  // Runs the statement to its end, which commits the increment. The count was read before this,
  // while the row was still current.
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  return seen;
}

// Every row of a query selecting `id` and `file_name`.
Result<std::vector<std::pair<std::int64_t, std::string>>> read_ids_and_names(sql::Statement& query) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (true) {
    // An error part way drops the rows already read, so a caller gets the full list or none of it.
    auto row = query.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto id = query.integer("id");
    if (!id) return std::unexpected(id.error());
    auto name = query.text("file_name");
    if (!name) return std::unexpected(name.error());
    rows.emplace_back(*id, std::move(*name));
  }
}

}  // namespace

// One wording for the operations that need an existing row, so they report an unknown id alike.
std::string entry_not_found(std::int64_t id) { return fmt::format("History entry {} not found", id); }

nlohmann::ordered_json to_json(const PaginatedHistory& page) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Created as an array up front, so a page without entries gives [] and not null.
  out["entries"] = nlohmann::ordered_json::array();
  for (const auto& entry : page.entries) out["entries"].push_back(to_json(entry));
  out["has_more"] = page.has_more;
  out["total"] = page.total;
  return out;
}

HistoryManager::HistoryManager(HistoryManagerConfig config) : config_(std::move(config)) {}

// A new connection for each call, so concurrent calls share no statement or transaction. The
// timeout bounds how long one waits for a lock held by another.
Result<sql::Connection> HistoryManager::open_connection() const {
  return sql::Connection::open(config_.db_path, kBusyTimeout);
}

// Seconds since the epoch by the configured clock. save_entry stamps rows with it and the sweep
// derives its cutoff from it, so both measure by the same clock.
std::int64_t HistoryManager::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(config_.clock->wall_now().time_since_epoch()).count();
}

// Returns nothing: by now the change is stored, and a missing or failing event sink must not make
// it look undone to the caller.
void HistoryManager::emit_history_update(const HistoryUpdatePayload& payload) const {
  Status sent = config_.events ? config_.events->emit(kHistoryUpdateEvent, to_json(payload))
                               : fail("no event sink is registered");
  if (!sent) history_log()->error("Failed to emit history-updated event: {}", sent.error().message);
}

// Replaces the previous watcher; an empty function turns watching off. The lock is needed because
// save_entry may be copying the watcher on another thread.
void HistoryManager::watch_row_writes(std::function<void(const Status&)> watcher) {
  std::lock_guard lock(watcher_mutex_);
  row_watcher_ = std::move(watcher);
}

// Stores a dictation in a fixed order: insert the row, tell the watcher, run the retention sweep,
// announce the entry. Time and title are made here, and the title is derived from the same
// timestamp that is stored. An error is returned only when the row was not written.
Result<HistoryEntry> HistoryManager::save_entry(const NewHistoryEntry& dictation) {
  HistoryEntry entry;
  entry.timestamp = now_seconds();
  entry.title = history_title(entry.timestamp);
  entry.file_name = dictation.file_name;
  entry.transcription_text = dictation.transcription_text;
  entry.post_processed_text = dictation.post_processed_text;
  entry.post_process_prompt = dictation.post_process_prompt;
  entry.post_process_requested = dictation.post_process_requested;
  entry.app_context = dictation.app_context;
  entry.duration_ms = positive(dictation.duration_ms);
  entry.post_process_duration_ms = positive(dictation.post_process_duration_ms);
  auto model = not_blank(dictation.transcription_model);
  auto provider = not_blank(dictation.post_process_provider);

  auto connection = open_connection();
  // Tells the watcher how the row write went and hands the outcome back, so a return can wrap the
  // call. Each path through the write calls it once: a failed open, a failed prepare, or the
  // insert itself, whether it succeeds or not.
  const auto report = [this](const Status& outcome) {
    std::function<void(const Status&)> watcher;
    {
      std::lock_guard lock(watcher_mutex_);
      // Copied under the lock and called outside it, so a watcher that itself calls
      // watch_row_writes does not deadlock.
      watcher = row_watcher_;
    }
    if (watcher) watcher(outcome);
    return outcome;
  };
  if (!connection) return std::unexpected(report(std::unexpected(connection.error())).error());
  auto insert = connection->prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
      "post_processed_text, post_process_prompt, post_process_requested, app_context, duration_ms, "
      "post_process_duration_ms, transcription_model, post_process_provider, snippet, dictation_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  if (!insert) return std::unexpected(report(std::unexpected(insert.error())).error());
  insert->bind(1, entry.file_name)
      .bind(2, entry.timestamp)
      .bind(3, false)
      .bind(4, entry.title)
      .bind(5, entry.transcription_text)
      .bind(6, entry.post_processed_text)
      .bind(7, entry.post_process_prompt)
      .bind(8, entry.post_process_requested)
      .bind(9, entry.app_context)
      .bind(10, entry.duration_ms)
      .bind(11, entry.post_process_duration_ms)
      .bind(12, model)
      .bind(13, provider)
      .bind(14, dictation.snippet)
      .bind(15, dictation.dictation_id);
  if (auto done = report(insert->run()); !done) return std::unexpected(done.error());
  // The row id belongs to the connection that did the insert, so it is read here and not from a
  // new connection. The sweep below opens its own and does not disturb it.
  entry.id = connection->last_insert_rowid();
  entry.audio_available = recording_exists(config_.recordings_dir, entry.file_name);
  history_log()->debug("Saved history entry with id {}", entry.id);

  // The row is stored whatever the sweep does: the caller and the open
  // history views must learn of it.
  if (auto swept = cleanup_old_entries(); !swept) {
    history_log()->warn("The retention sweep after saving entry {} failed: {}", entry.id, swept.error().message);
  }
  emit_history_update(HistoryAdded{entry});
  return entry;
}

// Reads one entry on the caller's connection, so a method that has just written sees its own
// change. An unknown id is an empty optional and not an error; callers decide whether that is a
// failure.
Result<std::optional<HistoryEntry>> HistoryManager::read_entry(sql::Connection& connection, std::int64_t id) const {
  auto stmt = connection.prepare(select_entry_sql());
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<HistoryEntry>();
  auto entry = row_to_entry(*stmt);
  if (!entry) return std::unexpected(entry.error());
  // Looked up at each read, since the recording can disappear while its row stays.
  entry->audio_available = recording_exists(config_.recordings_dir, entry->file_name);
  return std::optional<HistoryEntry>(std::move(*entry));
}

Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) const {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  return read_entry(*connection, id);
}

// Deletes one recording by its stored name. A name such as "../notes.txt" would lead out of the
// recordings folder, so whatever is not a bare file name is kept and logged. failure_text opens
// the log line when the removal fails.
void HistoryManager::remove_recording(std::string_view file_name, std::string_view failure_text) const {
  if (!is_bare_file_name(file_name)) {
    history_log()->warn("Kept file {:?}: not a bare recording name", file_name);
    return;
  }
  fs::path path = config_.recordings_dir / fs::path(std::string(file_name));
  std::error_code ec;
  // A file that does not exist is no error to remove, so nothing is logged for it.
  fs::remove(path, ec);
  if (ec) history_log()->error("{} {}: {}", failure_text, file_name, ec.message());
}

// Deletes unsaved entries older than the retention period, with their recordings. It first
// collects the ids and names on one connection, closes it, and then deletes on a second. Saved
// entries are not selected, whatever their age.
Status HistoryManager::cleanup_old_entries() {
  auto period = config_.settings->get_settings().text_retention_period;
  std::int64_t keep_seconds = 0;
  switch (period) {
    case settings::TextRetentionPeriod::Never: return {};
    case settings::TextRetentionPeriod::Days30: keep_seconds = 30 * 86400; break;
    case settings::TextRetentionPeriod::Days90: keep_seconds = 90 * 86400; break;
  }
  // With a 30-day period the span is 2592000 seconds: at 10000000 the cutoff is 7408000. A row
  // stamped 7407999 goes, while one stamped exactly 7408000 stays, as the query asks for strictly
  // older.
  const std::int64_t cutoff = now_seconds() - keep_seconds;
  std::vector<std::pair<std::int64_t, std::string>> aged;
  {
    auto connection = open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto stmt = connection->prepare("SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, cutoff);
    auto rows = read_ids_and_names(*stmt);
    if (!rows) return std::unexpected(rows.error());
    aged = std::move(*rows);
  }
  if (aged.empty()) return {};
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::size_t deleted = 0;
  // Each row is deleted by a statement of its own outside any transaction, so an error ends the
  // sweep with the earlier rows already gone. The others are still aged and are found again by the
  // next sweep.
  for (const auto& [id, file_name] : aged) {
    auto stmt = connection->prepare("DELETE FROM transcription_history WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto done = stmt->bind(1, id).run(); !done) return done;
    ++deleted;
    // By now the row is gone, so a name that is refused or a file that cannot be removed is only
    // logged and the sweep goes on.
    if (!is_bare_file_name(file_name)) {
      history_log()->warn("Kept file {:?} of history entry {}: not a bare recording name", file_name, id);
    } else if (recording_exists(config_.recordings_dir, file_name)) {
      std::error_code ec;
      fs::remove(config_.recordings_dir / file_name, ec);
      if (ec) {
        history_log()->error("Failed to delete WAV file {}: {}", file_name, ec.message());
      } else {
        history_log()->debug("Deleted old WAV file: {}", file_name);
      }
    }
  }
  history_log()->debug("Cleaned up {} old history entries based on retention period", deleted);
  return {};
}

// Adds one to the count of this exact pair and answers the new count: 1 the first time, 2 the
// second. An empty answer means the count failed, which is not the same as zero.
std::optional<std::uint32_t> HistoryManager::count_correction_pair(const settings::WordPair& pair) {
  auto count = upsert_count(open_connection(),
                            "INSERT INTO correction_pairs (spoken, written, seen) VALUES (?1, ?2, 1) "
                            "ON CONFLICT(spoken, written) DO UPDATE SET seen = seen + 1 RETURNING seen",
                            pair.spoken, pair.written);
  if (!count) {
    history_log()->error("Failed to count a correction: {}", count.error().message);
    return std::nullopt;
  }
  return to_u32_saturating(*count);
}

std::optional<std::uint32_t> HistoryManager::count_correction_target(std::string_view written) {
  // The trimmed, lower-case form is the key, so "Foo" and " FOO " share one count. The written
  // column takes the latest spelling as it was passed: after these two calls seen is 2 and written
  // is " FOO ".
  const std::string key = text::to_lower(text::trim(written));
  auto count = upsert_count(open_connection(),
                            "INSERT INTO correction_targets (word, written, seen) VALUES (?1, ?2, 1) "
                            "ON CONFLICT(word) DO UPDATE SET seen = seen + 1, written = ?2 RETURNING seen",
                            key, written);
  if (!count) {
    history_log()->error("Failed to count a corrected-to spelling: {}", count.error().message);
    return std::nullopt;
  }
  return to_u32_saturating(*count);
}

// Matches the word exactly as stored. Deleting a word that has no row succeeds and changes
// nothing.
Status HistoryManager::delete_word_usage(std::string_view word) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto stmt = connection->prepare("DELETE FROM custom_word_usage WHERE word = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, word).run();
}

// Works on the caller's connection and therefore inside its transaction if one is open. The key
// has to be trimmed and lower-case already, the form count_correction_target stores.
Status HistoryManager::delete_correction_target(sql::Connection& connection, std::string_view key) {
  auto stmt = connection.prepare("DELETE FROM correction_targets WHERE word = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, key).run();
}

// Removes the count of one pair, again on the caller's connection. Both texts must match; the same
// spoken text with another written form keeps its own count.
Status HistoryManager::delete_correction_pair(sql::Connection& connection, std::string_view spoken,
                                              std::string_view written) {
  auto stmt = connection.prepare("DELETE FROM correction_pairs WHERE spoken = ?1 AND written = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, spoken).bind(2, written).run();
}

// Finds the row by its recording's name and not by id. When no row has that name, nothing is
// updated and the call still succeeds.
Status HistoryManager::set_correction_extent(std::string_view file_name, std::string_view extent) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto stmt = connection->prepare("UPDATE transcription_history SET correction_extent = ?1 WHERE file_name = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, extent).bind(2, file_name).run();
}

Status HistoryManager::toggle_saved(std::int64_t id) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  // One statement: two toggles at the same moment flip the mark twice.
  auto flip = connection->prepare(
      "UPDATE transcription_history SET saved = NOT saved WHERE id = ?1 RETURNING saved");
  if (!flip) return std::unexpected(flip.error());
  flip->bind(1, id);
  auto row = flip->step();
  if (!row) return std::unexpected(row.error());
  // RETURNING gives a row only when the update hit one, so no row means the id does not exist.
  if (!*row) return fail("Query returned no rows");
  auto saved = flip->boolean("saved");
  if (!saved) return std::unexpected(saved.error());
  // Finishes the statement, and with it the commit, before the change is logged and announced.
  // Without this an event could go out for a flip that the database then refuses.
  if (auto done = flip->run(); !done) return done;
  history_log()->debug("Toggled saved status for entry {}: {}", id, *saved);
  emit_history_update(HistoryToggled{id});
  return {};
}

// Chooses whether an entry shows its raw or its cleaned-up text. Only the mark changes and both
// texts stay stored, so the choice can be turned back. It checks that there is a cleaned-up text,
// writes the mark, reads the entry back and announces it.
Status HistoryManager::set_polish_reverted(std::int64_t id, bool reverted) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto read = connection->prepare("SELECT post_processed_text FROM transcription_history WHERE id = ?1");
  if (!read) return std::unexpected(read.error());
  read->bind(1, id);
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(entry_not_found(id));
  auto refined = read->optional_text("post_processed_text");
  if (!refined) return std::unexpected(refined.error());
  // A missing text and a blank one are both refused, since such an entry has no second version to
  // switch between.
  if (!*refined || text::trim(**refined).empty()) return fail(fmt::format("History entry {} was never cleaned up", id));
  auto write = connection->prepare("UPDATE transcription_history SET polish_reverted = ?1 WHERE id = ?2");
  if (!write) return std::unexpected(write.error());
  if (auto done = write->bind(1, reverted).bind(2, id).run(); !done) return done;
  auto entry = read_entry(*connection, id);
  if (!entry) return std::unexpected(entry.error());
  // The entry can be deleted by another connection between the update and this read, so the id is
  // checked again.
  if (!*entry) return fail(entry_not_found(id));
  history_log()->debug("Entry {} now reads {}", id, reverted ? "raw" : "cleaned up");
  emit_history_update(HistoryUpdated{**entry});
  return {};
}

// Deletes the recording and then the row. A recording that cannot be removed is only logged, and
// the row goes all the same. An id without a row passes through to the end: the DELETE hits
// nothing, the event is sent and the call succeeds.
Status HistoryManager::delete_entry(std::int64_t id) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto entry = get_entry_by_id(id);
  if (!entry) return std::unexpected(entry.error());
  // audio_available is false for a name that is not bare, because recording_exists refuses it. The
  // first test sends such a name to remove_recording anyway, which keeps the file and logs why.
  if (*entry && (!is_bare_file_name((*entry)->file_name) || (*entry)->audio_available)) {
    remove_recording((*entry)->file_name, "Failed to delete audio file");
  }
  auto stmt = connection->prepare("DELETE FROM transcription_history WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto done = stmt->bind(1, id).run(); !done) return done;
  history_log()->debug("Deleted history entry with id: {}", id);
  emit_history_update(HistoryDeleted{id});
  return {};
}

// Answers a path only for an entry that exists, has a bare file name and had its recording on disk
// at the moment of the read. Each of the three has its own error text, and export_entry_audio
// relies on these checks for its source.
Result<std::string> HistoryManager::entry_audio_path(std::int64_t id) const {
  auto entry = get_entry_by_id(id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fail(entry_not_found(id));
  if (!is_bare_file_name((*entry)->file_name)) return fail("Invalid file path");
  if (!(*entry)->audio_available) return fail(fmt::format("History entry {} has no recording left", id));
  return (config_.recordings_dir / (*entry)->file_name).string();
}

// Checks the form of the name only. Whether a file of that name exists, or belongs to an entry, is
// not looked at.
Result<std::string> HistoryManager::audio_file_path(std::string_view file_name) const {
  if (!is_bare_file_name(file_name)) return fail("Invalid file path");
  return (config_.recordings_dir / fs::path(std::string(file_name))).string();
}

Status HistoryManager::export_entry_audio(std::int64_t id, const fs::path& destination,
                                          const SaveDialogRecord& save_dialog) const {
  auto source = entry_audio_path(id);
  if (!source) return std::unexpected(source.error());
  // Only the native save dialog's answer is a destination: a page could
  // otherwise overwrite any file of the user's.
  auto chosen = save_dialog.last_save_path();
  // The paths are compared as written, without resolving links or "..", so another spelling of the
  // chosen file is refused. With no path recorded, every destination is.
  if (!chosen || *chosen != destination) return fail("The destination was not chosen in the save dialog");
  std::error_code ec;
  fs::copy_file(*source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(fmt::format("Failed to copy the recording: {}", ec.message()));
  return {};
}

// Reads entries from the newest id down. The cursor is exclusive: pass the last id of one page to
// get the next. It is used only together with a limit; without a limit the whole table is
// returned.
Result<PaginatedHistory> HistoryManager::get_page(std::optional<std::int64_t> cursor,
                                                  std::optional<std::uint64_t> limit) const {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::optional<std::int64_t> page_size;
  // The minimum is taken while the value is still unsigned, so a huge limit becomes 100 and cannot
  // turn negative in the cast.
  if (limit) page_size = static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, 100));
  std::string sql;
  if (page_size && !cursor) {
    sql = fmt::format("SELECT {}\nFROM transcription_history\nORDER BY id DESC\nLIMIT ?1", HISTORY_COLUMNS);
  } else if (page_size) {
    sql = fmt::format("SELECT {}\nFROM transcription_history\nWHERE id < ?1\nORDER BY id DESC\nLIMIT ?2",
                      HISTORY_COLUMNS);
  } else {
    sql = fmt::format("SELECT {}\nFROM transcription_history\nORDER BY id DESC", HISTORY_COLUMNS);
  }
  auto stmt = connection->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // Asks for one row more than the page holds, to learn whether others follow without a second
  // query.
  if (page_size && !cursor) stmt->bind(1, *page_size + 1);
  if (page_size && cursor) stmt->bind(1, *cursor).bind(2, *page_size + 1);

  PaginatedHistory page;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto entry = row_to_entry(*stmt);
    if (!entry) return std::unexpected(entry.error());
    page.entries.push_back(std::move(*entry));
  }
  // With a limit of 2 and the ids 9, 8 and 7, three rows arrive, 7 is dropped again and has_more
  // is set. The next call with cursor 8 starts at 7. A limit of 0 gives no entries but still tells
  // whether there are some.
  if (page_size && static_cast<std::int64_t>(page.entries.size()) > *page_size) {
    page.entries.pop_back();
    page.has_more = true;
  }

  // One listing of the folder serves the whole page, in place of a file system query for each
  // entry.
  std::unordered_set<std::string> present;
  std::error_code ec;
  fs::directory_iterator listing(config_.recordings_dir, ec);
  if (ec) {
    // The page is still answered when the folder cannot be read; its entries then all show no
    // recording.
    history_log()->error("Failed to read the recordings directory: {}", ec.message());
  } else {
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      // File names on disk can hold arbitrary bytes; those that are not valid UTF-8 are left out
      // of the comparison.
      if (text::is_valid_utf8(name)) present.insert(std::move(name));
    }
  }
  for (auto& entry : page.entries) entry.audio_available = present.contains(entry.file_name);

  // Counts the whole table, independent of cursor and limit. COUNT(*) yields a row even for an
  // empty table, so the row is not checked for presence.
  auto count = connection->prepare("SELECT COUNT(*) FROM transcription_history");
  if (!count) return std::unexpected(count.error());
  auto row = count->step();
  if (!row) return std::unexpected(row.error());
  auto total = count->integer_at(0);
  if (!total) return std::unexpected(total.error());
  page.total = to_u32_saturating(*total);
  return page;
}

Result<std::optional<std::string>> HistoryManager::dictation_id_of(std::int64_t id) const {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto stmt = connection->prepare("SELECT dictation_id FROM transcription_history WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // An unknown id answers an empty optional and not an error.
  if (!*row) return std::optional<std::string>();
  return stmt->optional_text("dictation_id");
}

// Replaces the texts of an entry after its recording was recognised again, and counts the repeat
// in retranscribed. The optional arguments are written as given, so an empty one clears what the
// column held. File name, timestamp, title and saved mark stay untouched. Answers the entry as it
// now stands in the database.
Result<HistoryEntry> HistoryManager::update_transcription(std::int64_t id, std::string_view text,
                                                          const std::optional<std::string>& post_processed_text,
                                                          const std::optional<std::string>& prompt_id,
                                                          const std::optional<std::string>& dictation_id) {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto stmt = connection->prepare(
      "UPDATE transcription_history\n"
      "SET transcription_text = ?1,\n"
      "post_processed_text = ?2,\n"
      "post_process_prompt = ?3,\n"
      "dictation_id = ?4,\n"
      "retranscribed = retranscribed + 1\n"
      "WHERE id = ?5");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, text).bind(2, post_processed_text).bind(3, prompt_id).bind(4, dictation_id).bind(5, id);
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  // An UPDATE that matches no row still succeeds in SQL, so the number of changed rows is what
  // reveals an unknown id.
  if (connection->changes() == 0) return fail(entry_not_found(id));
  auto entry = read_entry(*connection, id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fail(entry_not_found(id));
  history_log()->debug("Updated transcription for history entry {}", id);
  emit_history_update(HistoryUpdated{**entry});
  // The entry is moved out only here, after the event above has taken its copy.
  return std::move(**entry);
}

// Removes all entries, saved ones included, and answers how many rows went. The transaction takes
// the write lock at its start, so no other connection can add or change a row between the SELECT
// and the DELETE.
Result<std::uint32_t> HistoryManager::clear_history() {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The rows it saw go in one transaction; a dictation stored meanwhile
  // stays, and recordings are removed only once their rows are gone.
  auto transaction = sql::Transaction::begin(*connection, "IMMEDIATE");
  if (!transaction) return std::unexpected(transaction.error());
  std::vector<std::string> names;
  // Stays 0 when the table is empty. The DELETE then matches nothing, and the call still succeeds
  // with 0 and announces a cleared history.
  std::int64_t last_id = 0;
  {
    auto stmt = connection->prepare("SELECT id, file_name FROM transcription_history");
    if (!stmt) return std::unexpected(stmt.error());
    auto rows = read_ids_and_names(*stmt);
    if (!rows) return std::unexpected(rows.error());
    for (auto& [id, name] : *rows) {
      // The query has no ORDER BY, so the highest id is worked out here and not taken from the
      // last row.
      last_id = std::max(last_id, id);
      names.push_back(std::move(name));
    }
  }
  auto stmt = connection->prepare("DELETE FROM transcription_history WHERE id <= ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto done = stmt->bind(1, last_id).run(); !done) return std::unexpected(done.error());
  // Read straight after the DELETE, because changes() speaks of the latest statement that changed
  // rows.
  auto removed = to_u32_saturating(connection->changes());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  // The commit has succeeded, so from here on nothing fails the call: a name that is refused or a
  // file that cannot be deleted is logged, and the loop goes on to the next.
  for (const auto& name : names) {
    if (!is_bare_file_name(name)) {
      history_log()->warn("Kept file {:?}: not a bare recording name", name);
      continue;
    }
    fs::path path = config_.recordings_dir / name;
    std::error_code ec;
    // A recording that is already gone is passed over without a log line.
    if (!fs::exists(fs::status(path, ec))) continue;
    fs::remove(path, ec);
    if (ec) history_log()->error("Failed to delete audio file {}: {}", path.string(), ec.message());
  }
  history_log()->info("Cleared the history: {} dictations removed", removed);
  emit_history_update(HistoryCleared{});
  return removed;
}

}  // namespace parlavo::history
