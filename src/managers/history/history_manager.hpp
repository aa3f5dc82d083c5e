#pragma once
// HistoryManager: the record of every finished dictation in history.db and
// its recording in the recordings folder, the retention sweep, the history
// event, and the word and correction counters. It holds no open connection:
// every operation opens its own and closes it when it returns, so it is
// shared between threads without a lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "managers/history/history_entry.hpp"
#include "managers/history/services.hpp"
#include "managers/history/sqlite.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::history {

inline constexpr std::chrono::milliseconds kBusyTimeout{2000};

// A finished dictation as the pipeline hands it over.
struct NewHistoryEntry {
  std::string file_name;
  std::string transcription_text;
  bool post_process_requested = false;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<std::string> app_context;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> post_process_duration_ms;
  std::optional<std::string> transcription_model;
  std::optional<std::string> post_process_provider;
  bool snippet = false;
  std::optional<std::string> dictation_id;
};

// One page of the history, newest first.
struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  bool has_more = false;
  std::uint32_t total = 0;
};
nlohmann::ordered_json to_json(const PaginatedHistory& page);

struct HistoryManagerConfig {
  std::filesystem::path recordings_dir;
  std::filesystem::path db_path;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<HistoryEventSink> events;
  std::shared_ptr<Clock> clock = make_system_clock();
};

struct DictationStats;

class HistoryManager {
 public:
  explicit HistoryManager(HistoryManagerConfig config);

  const std::filesystem::path& recordings_dir() const { return config_.recordings_dir; }
  const std::filesystem::path& db_path() const { return config_.db_path; }
  const std::shared_ptr<settings::SettingsStore>& settings() const { return config_.settings; }

  Result<sql::Connection> open_connection() const;

  // Stores the dictation, sweeps by text retention and announces "added".
  Result<HistoryEntry> save_entry(const NewHistoryEntry& dictation);
  // Called with the outcome of every later row save_entry writes.
  void watch_row_writes(std::function<void(const Status&)> watcher);
  // None when no row has the id.
  Result<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id) const;
  // The text-retention sweep; sends no event.
  Status cleanup_old_entries();

  // Counters of the field watch: the new count, none when counting failed
  // (logged).
  std::optional<std::uint32_t> count_correction_pair(const settings::WordPair& pair);
  std::optional<std::uint32_t> count_correction_target(std::string_view written);
  Status delete_word_usage(std::string_view word);
  static Status delete_correction_target(sql::Connection& connection, std::string_view key);
  static Status delete_correction_pair(sql::Connection& connection, std::string_view spoken, std::string_view written);
  // The field watch's verdict on the delivered text of the recording `file_name`.
  Status set_correction_extent(std::string_view file_name, std::string_view extent);

  // Entry commands.
  Status toggle_saved(std::int64_t id);
  Status set_polish_reverted(std::int64_t id, bool reverted);
  Status delete_entry(std::int64_t id);
  // The full path of the entry's recording.
  Result<std::string> entry_audio_path(std::int64_t id) const;
  // The full path of a bare file name in the recordings folder.
  Result<std::string> audio_file_path(std::string_view file_name) const;
  // Copies the entry's recording to `destination`, which must be the path
  // the save dialog answered last.
  Status export_entry_audio(std::int64_t id, const std::filesystem::path& destination,
                            const SaveDialogRecord& save_dialog) const;

  // Pages and re-recognition.
  Result<PaginatedHistory> get_page(std::optional<std::int64_t> cursor, std::optional<std::uint64_t> limit) const;
  Result<std::optional<std::string>> dictation_id_of(std::int64_t id) const;
  Result<HistoryEntry> update_transcription(std::int64_t id, std::string_view text,
                                            const std::optional<std::string>& post_processed_text,
                                            const std::optional<std::string>& prompt_id,
                                            const std::optional<std::string>& dictation_id);

  // Removes every dictation and its recording; the number removed.
  Result<std::uint32_t> clear_history();

  Result<DictationStats> dictation_stats() const;

  // Sends history-update-payload; a failure is logged, never returned.
  void emit_history_update(const HistoryUpdatePayload& payload) const;

  std::int64_t now_seconds() const;

 private:
  // Reads a whole entry on `connection` and fills in audio_available.
  Result<std::optional<HistoryEntry>> read_entry(sql::Connection& connection, std::int64_t id) const;
  // Removes a recording named by the database, refusing a name that is not a
  // bare file name; logs with `failure_text` ("… {}: {}") when removal fails.
  void remove_recording(std::string_view file_name, std::string_view failure_text) const;

  HistoryManagerConfig config_;
  std::mutex watcher_mutex_;
  std::function<void(const Status&)> row_watcher_;
};

std::string entry_not_found(std::int64_t id);

}  // namespace parlavo::history
