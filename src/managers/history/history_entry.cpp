/*
 * Converts history entries between their three forms: a database row, the HistoryEntry struct and
 * the JSON the front end receives. row_to_entry fills the struct column by column and stops at the
 * first that cannot be read. The to_json functions write keys in a fixed order, and the one for
 * change events nests the JSON of an entry inside its own.
 */
#include "managers/history/history_entry.hpp"

namespace parlavo::history {

namespace {

// An absent value becomes an explicit null, so the key is present in every entry and the front end
// need not tell a missing key from an empty one.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const HistoryEntry& entry) {
  // ordered_json keeps the order of insertion, so the order of the assignments below is the order
  // of the keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = entry.id;
  out["file_name"] = entry.file_name;
  out["timestamp"] = entry.timestamp;
  out["saved"] = entry.saved;
  out["title"] = entry.title;
  out["transcription_text"] = entry.transcription_text;
  out["post_processed_text"] = or_null(entry.post_processed_text);
  out["post_process_prompt"] = or_null(entry.post_process_prompt);
  out["post_process_requested"] = entry.post_process_requested;
  out["app_context"] = or_null(entry.app_context);
  out["duration_ms"] = or_null(entry.duration_ms);
  out["audio_available"] = entry.audio_available;
  out["polish_reverted"] = entry.polish_reverted;
  out["post_process_duration_ms"] = or_null(entry.post_process_duration_ms);
  return out;
}

Result<HistoryEntry> row_to_entry(const sql::Statement& row) {
  HistoryEntry entry;
  // Moves a column's value into its field or hands back the column's error. Both parameters are
  // generic, so one helper serves integers, texts, booleans and their optional forms.
  auto read = [](auto result, auto& field) -> Status {
    if (!result) return std::unexpected(result.error());
    field = std::move(*result);
    return {};
  };
  Status status;
  if (!(status = read(row.integer("id"), entry.id))) return std::unexpected(status.error());
  if (!(status = read(row.text("file_name"), entry.file_name))) return std::unexpected(status.error());
  if (!(status = read(row.integer("timestamp"), entry.timestamp))) return std::unexpected(status.error());
  if (!(status = read(row.boolean("saved"), entry.saved))) return std::unexpected(status.error());
  if (!(status = read(row.text("title"), entry.title))) return std::unexpected(status.error());
  if (!(status = read(row.text("transcription_text"), entry.transcription_text))) return std::unexpected(status.error());
  if (!(status = read(row.optional_text("post_processed_text"), entry.post_processed_text)))
    return std::unexpected(status.error());
  if (!(status = read(row.optional_text("post_process_prompt"), entry.post_process_prompt)))
    return std::unexpected(status.error());
  if (!(status = read(row.boolean("post_process_requested"), entry.post_process_requested)))
    return std::unexpected(status.error());
  if (!(status = read(row.optional_text("app_context"), entry.app_context))) return std::unexpected(status.error());
  if (!(status = read(row.optional_integer("duration_ms"), entry.duration_ms))) return std::unexpected(status.error());
  if (!(status = read(row.boolean("polish_reverted"), entry.polish_reverted))) return std::unexpected(status.error());
  if (!(status = read(row.optional_integer("post_process_duration_ms"), entry.post_process_duration_ms)))
    return std::unexpected(status.error());
  // No column holds this. Whoever reads the row sets it afterwards: read_entry asks the file
  // system for the one file, get_page compares with a listing of the folder.
  entry.audio_available = false;
  return entry;
}

nlohmann::ordered_json to_json(const HistoryUpdatePayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The visitor picks the branch at compile time, and "action" is written first in each. Deleting
  // entry 7 gives {"action":"deleted","id":7}. The type is decayed because change is a const
  // reference, which would match none of the plain types compared below.
  std::visit(
      [&](const auto& change) {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, HistoryAdded>) {
          out["action"] = "added";
          out["entry"] = to_json(change.entry);
        } else if constexpr (std::is_same_v<T, HistoryUpdated>) {
          out["action"] = "updated";
          out["entry"] = to_json(change.entry);
        } else if constexpr (std::is_same_v<T, HistoryDeleted>) {
          out["action"] = "deleted";
          out["id"] = change.id;
        } else if constexpr (std::is_same_v<T, HistoryToggled>) {
          out["action"] = "toggled";
          out["id"] = change.id;
        } else {
          // Only HistoryCleared is left here. A type added to the variant needs a branch of its
          // own above, or it would be announced as a cleared history.
          out["action"] = "cleared";
        }
      },
      payload);
  return out;
}

}  // namespace parlavo::history
