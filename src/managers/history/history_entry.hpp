#pragma once
// One stored dictation as the rest of the program and the front end see it,
// the payload of the history event, and the reading of a row into an entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "managers/history/sqlite.hpp"
#include "runtime/json.hpp"

namespace parlavo::history {

// The columns of every read of whole entries.
inline constexpr std::string_view HISTORY_COLUMNS =
    "id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
    "post_process_requested, app_context, duration_ms, polish_reverted, post_process_duration_ms";

struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;
  std::optional<std::string> app_context;
  std::optional<std::int64_t> duration_ms;
  bool audio_available = false;  // not stored: whether the recording exists now
  bool polish_reverted = false;
  std::optional<std::int64_t> post_process_duration_ms;

  bool operator==(const HistoryEntry&) const = default;
};

// The keys in the order the front end relies on.
nlohmann::ordered_json to_json(const HistoryEntry& entry);

// The current row of a statement selecting HISTORY_COLUMNS, read by column
// name; audio_available is false.
Result<HistoryEntry> row_to_entry(const sql::Statement& row);

inline constexpr std::string_view kHistoryUpdateEvent = "history-update-payload";

// The change a history-update-payload event announces.
struct HistoryAdded { HistoryEntry entry; };
struct HistoryUpdated { HistoryEntry entry; };
struct HistoryDeleted { std::int64_t id; };
struct HistoryToggled { std::int64_t id; };
struct HistoryCleared {};
using HistoryUpdatePayload = std::variant<HistoryAdded, HistoryUpdated, HistoryDeleted, HistoryToggled, HistoryCleared>;

// {"action": …, then "entry" or "id" where the variant has one}.
nlohmann::ordered_json to_json(const HistoryUpdatePayload& payload);

}  // namespace parlavo::history
