// HistoryManager::dictation_stats: reads every retained row and the lifetime
// dictionary sum on one connection, then computes the record.

#include "managers/history/history_manager.hpp"
#include "managers/history/stats.hpp"

namespace parlavo::history {

// Fills one StatsRow from each history row and passes the list, the current second and the
// dictionary sum to compute_dictation_stats. A failure to open, prepare, step or read a column
// ends the call with that error, so the caller gets a complete record or none. The query sets no
// order, so a tie for the longest dictation goes to the row SQLite returns first.
Result<DictationStats> HistoryManager::dictation_stats() const {
  auto connection = open_connection();
  if (!connection) return std::unexpected(connection.error());
  std::vector<StatsRow> rows;
  {
    auto stmt = connection->prepare(
        "SELECT timestamp, transcription_text, post_processed_text, app_context, duration_ms, polish_reverted, "
        "correction_extent, snippet FROM transcription_history");
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
      auto step = stmt->step();
      if (!step) return std::unexpected(step.error());
      // A step that succeeds with false means the rows are used up.
      if (!*step) break;
      StatsRow row;
      auto timestamp = stmt->integer("timestamp");
      auto raw = stmt->text("transcription_text");
      auto cleaned = stmt->optional_text("post_processed_text");
      auto app = stmt->optional_text("app_context");
      auto duration = stmt->optional_integer("duration_ms");
      auto reverted = stmt->boolean("polish_reverted");
      auto extent = stmt->optional_text("correction_extent");
      auto snippet = stmt->boolean("snippet");
      // Each column is checked before the row below takes the values out.
      if (!timestamp) return std::unexpected(timestamp.error());
      if (!raw) return std::unexpected(raw.error());
      if (!cleaned) return std::unexpected(cleaned.error());
      if (!app) return std::unexpected(app.error());
      if (!duration) return std::unexpected(duration.error());
      if (!reverted) return std::unexpected(reverted.error());
      if (!extent) return std::unexpected(extent.error());
      if (!snippet) return std::unexpected(snippet.error());
      rows.push_back({*timestamp, std::move(*raw), std::move(*cleaned), std::move(*app), *duration, *reverted,
                      std::move(*extent), *snippet});
    }
  }
  // SUM over an empty table is NULL; COALESCE makes it 0. An aggregate without GROUP BY yields
  // exactly one row, so one step is enough.
  auto sum = connection->prepare("SELECT COALESCE(SUM(applied), 0) FROM custom_word_usage");
  if (!sum) return std::unexpected(sum.error());
  auto step = sum->step();
  if (!step) return std::unexpected(step.error());
  auto applied = sum->integer_at(0);
  if (!applied) return std::unexpected(applied.error());
  return compute_dictation_stats(rows, now_seconds(), *applied);
}

}  // namespace parlavo::history
