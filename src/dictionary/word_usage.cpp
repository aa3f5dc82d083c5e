/*
 * Lists, moves and drops the counts kept in the custom_word_usage table. Listing and renaming open
 * a connection of their own, while forgetting is left to the history manager. For a rename,
 * move_count issues the statements and rename_custom_word_usage owns the transaction around them,
 * so any error on the way leads to a rollback. Database errors reach the caller as their message
 * text.
 */
#include "dictionary/word_usage.hpp"

#include <algorithm>
#include <limits>

namespace parlavo::dictionary::word_usage {

namespace {

std::unexpected<std::string> failed(const Error& error) { return std::unexpected(error.message); }

// Needs an open transaction and two different words. With equal words the insert would double the
// row and the delete would then remove it, losing the count.
Status move_count(history::sql::Connection& connection, const std::string& from, const std::string& to) {
  auto read = connection.prepare("SELECT applied FROM custom_word_usage WHERE word = ?1");
  if (!read) return std::unexpected(read.error());
  read->bind(1, from);
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  // A word that was never counted has no row; there is nothing to move, and that is a success.
  if (!*row) return {};
  auto count = read->integer("applied");
  if (!count) return std::unexpected(count.error());
  // The sum stays an integer: it stops at the largest one instead of
  // turning into a floating-point value.
  auto add = connection.prepare(
      "INSERT INTO custom_word_usage (word, applied) VALUES (?1, ?2) "
      "ON CONFLICT(word) DO UPDATE SET applied = CASE "
      "WHEN ?2 > 0 AND applied > 9223372036854775807 - ?2 THEN 9223372036854775807 "
      "WHEN ?2 < 0 AND applied < -9223372036854775808 - ?2 THEN -9223372036854775808 "
      "ELSE applied + ?2 END");
  // The limits are tested by subtraction, so the test itself cannot overflow. With
  // 9223372036854775800 stored and 10 to add, the stored value exceeds 9223372036854775797 and the
  // result is the largest integer.
  if (!add) return std::unexpected(add.error());
  if (auto added = add->bind(1, to).bind(2, *count).run(); !added) return added;
  auto remove = connection.prepare("DELETE FROM custom_word_usage WHERE word = ?1");
  if (!remove) return std::unexpected(remove.error());
  return remove->bind(1, from).run();
}

}  // namespace

nlohmann::ordered_json to_json(const CustomWordUsage& usage) {
  nlohmann::ordered_json out;
  out["word"] = usage.word;
  out["applied"] = usage.applied;
  return out;
}

std::expected<std::vector<CustomWordUsage>, std::string> get_custom_word_usage(history::HistoryManager& history) {
  auto connection = history.open_connection();
  if (!connection) return failed(connection.error());
  auto stmt = connection->prepare("SELECT word, applied FROM custom_word_usage ORDER BY applied DESC");
  if (!stmt) return failed(stmt.error());
  std::vector<CustomWordUsage> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    auto word = stmt->text("word");
    if (!word) return failed(word.error());
    auto applied = stmt->integer("applied");
    if (!applied) return failed(applied.error());
    // The column is a signed 64-bit integer, the result an unsigned 32-bit one: -3 is listed as 0
    // and 5000000000 as 4294967295. The stored row is not changed.
    const auto clamped = std::clamp<std::int64_t>(*applied, 0, std::numeric_limits<std::uint32_t>::max());
    out.push_back({std::move(*word), static_cast<std::uint32_t>(clamped)});
  }
  return out;
}

Outcome rename_custom_word_usage(history::HistoryManager& history, const std::string& from, const std::string& to) {
  auto connection = history.open_connection();
  if (!connection) return failed(connection.error());
  if (from == to) return {};
  // Immediate: the pipeline cannot add to `from` between the read and the
  // delete, so no count is lost or doubled.
  if (auto begun = connection->exec("BEGIN IMMEDIATE"); !begun) return failed(begun.error());
  if (auto moved = move_count(*connection, from, to); !moved) {
    (void)connection->exec("ROLLBACK");
    return failed(moved.error());
  }
  // SQLite can leave the transaction open when a commit fails, hence the rollback; its own result
  // is ignored so that the commit's error is the one reported.
  if (auto committed = connection->exec("COMMIT"); !committed) {
    (void)connection->exec("ROLLBACK");
    return failed(committed.error());
  }
  return {};
}

Outcome forget_custom_word_usage(history::HistoryManager& history, const std::string& word) {
  if (auto dropped = history.delete_word_usage(word); !dropped) return failed(dropped.error());
  return {};
}

}  // namespace parlavo::dictionary::word_usage
