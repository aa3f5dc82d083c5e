#pragma once
// The front end's history commands as plain functions: each takes the
// command's arguments and answers its JSON result or its error text, so the
// command layer only binds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "managers/history/history_manager.hpp"
#include "managers/history/rerecognition.hpp"
#include "runtime/json.hpp"

namespace parlavo::history::commands {

// The JSON result, or the error text.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

CommandResult toggle_history_entry_saved(HistoryManager& manager, std::int64_t id);
CommandResult set_history_entry_polish_reverted(HistoryManager& manager, std::int64_t id, bool reverted);
CommandResult get_history_entry_audio_path(const HistoryManager& manager, std::int64_t id);
CommandResult get_audio_file_path(const HistoryManager& manager, std::string_view file_name);
CommandResult export_history_entry_audio(const HistoryManager& manager, const SaveDialogRecord& save_dialog,
                                         std::int64_t id, std::string_view destination);
CommandResult delete_history_entry(HistoryManager& manager, std::int64_t id);

CommandResult get_history_entries(const HistoryManager& manager, std::optional<std::int64_t> cursor,
                                  std::optional<std::uint64_t> limit);
CommandResult retry_history_entry_transcription(HistoryManager& manager, const RerecognitionServices& services,
                                                std::int64_t id);

CommandResult update_history_enabled(settings::SettingsStore& settings, bool enabled);
CommandResult update_text_retention_period(HistoryManager& manager, std::string_view period);
CommandResult update_audio_retention_enabled(settings::SettingsStore& settings, bool enabled);
CommandResult update_audio_retention_days(settings::SettingsStore& settings, std::string_view days);
CommandResult clear_history(HistoryManager& manager);

CommandResult get_dictation_stats(const HistoryManager& manager);

}  // namespace parlavo::history::commands
