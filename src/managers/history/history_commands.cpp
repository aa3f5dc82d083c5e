/*
 * Turns calls from the front end into calls on the history manager or the settings store and their
 * outcome into JSON or an error text. The helpers done and answer do this for results without and
 * with a value; pages and statistics go through their own to_json instead. Periods arrive as words
 * and are matched exactly, and an unknown word is refused before any setting changes.
 */
#include "managers/history/history_commands.hpp"

#include <fmt/format.h>

#include "managers/history/stats.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::history::commands {

namespace {

using Json = nlohmann::ordered_json;

// Success without a value is answered as JSON null; of an error only the message is passed on.
CommandResult done(const Status& status) {
  if (!status) return std::unexpected(status.error().message);
  return Json(nullptr);
}

// For values the JSON library converts by itself, here strings and counts.
template <class T>
CommandResult answer(const Result<T>& result) {
  if (!result) return std::unexpected(result.error().message);
  return Json(*result);
}

}  // namespace

CommandResult toggle_history_entry_saved(HistoryManager& manager, std::int64_t id) {
  return done(manager.toggle_saved(id));
}

CommandResult set_history_entry_polish_reverted(HistoryManager& manager, std::int64_t id, bool reverted) {
  return done(manager.set_polish_reverted(id, reverted));
}

CommandResult get_history_entry_audio_path(const HistoryManager& manager, std::int64_t id) {
  return answer(manager.entry_audio_path(id));
}

CommandResult get_audio_file_path(const HistoryManager& manager, std::string_view file_name) {
  return answer(manager.audio_file_path(file_name));
}

CommandResult export_history_entry_audio(const HistoryManager& manager, const SaveDialogRecord& save_dialog,
                                         std::int64_t id, std::string_view destination) {
  return done(manager.export_entry_audio(id, std::filesystem::path(std::string(destination)), save_dialog));
}

CommandResult delete_history_entry(HistoryManager& manager, std::int64_t id) { return done(manager.delete_entry(id)); }

CommandResult get_history_entries(const HistoryManager& manager, std::optional<std::int64_t> cursor,
                                  std::optional<std::uint64_t> limit) {
  // The page's to_json takes one argument and returns the JSON, which is not the form the library
  // looks for, so answer cannot be used here and the error is passed on by hand.
  auto page = manager.get_page(cursor, limit);
  if (!page) return std::unexpected(page.error().message);
  return to_json(*page);
}

CommandResult retry_history_entry_transcription(HistoryManager& manager, const RerecognitionServices& services,
                                                std::int64_t id) {
  // The history:: qualifier picks the function that does the work rather than this one of the same
  // name.
  return done(history::retry_history_entry_transcription(manager, services, id));
}

CommandResult update_history_enabled(settings::SettingsStore& settings, bool enabled) {
  (void)settings.update_settings([&](settings::AppSettings& s) { s.history_enabled = enabled; });
  return Json(nullptr);
}

// Stores the period first and then sweeps, because cleanup_old_entries reads the period from the
// settings. A shorter period thus takes effect at once: going from "never" to "days30" removes
// unsaved entries older than 30 days within this call. When the sweep fails the command answers
// its error, with the new period already handed to the settings.
CommandResult update_text_retention_period(HistoryManager& manager, std::string_view period) {
  settings::TextRetentionPeriod value;
  if (period == "days30") {
    value = settings::TextRetentionPeriod::Days30;
  } else if (period == "days90") {
    value = settings::TextRetentionPeriod::Days90;
  } else if (period == "never") {
    value = settings::TextRetentionPeriod::Never;
  } else {
    return std::unexpected(fmt::format("Invalid text retention period: {}", period));
  }
  (void)manager.settings()->update_settings([&](settings::AppSettings& s) { s.text_retention_period = value; });
  return done(manager.cleanup_old_entries());
}

CommandResult update_audio_retention_enabled(settings::SettingsStore& settings, bool enabled) {
  (void)settings.update_settings([&](settings::AppSettings& s) { s.audio_retention_enabled = enabled; });
  return Json(nullptr);
}

// Accepts "days7", "days14" and "days30" only, case included, so "Days7" is an error. Unlike the
// text period, the change starts no sweep here.
CommandResult update_audio_retention_days(settings::SettingsStore& settings, std::string_view days) {
  settings::AudioRetentionPeriod value;
  if (days == "days7") {
    value = settings::AudioRetentionPeriod::Days7;
  } else if (days == "days14") {
    value = settings::AudioRetentionPeriod::Days14;
  } else if (days == "days30") {
    value = settings::AudioRetentionPeriod::Days30;
  } else {
    return std::unexpected(fmt::format("Invalid audio retention period: {}", days));
  }
  (void)settings.update_settings([&](settings::AppSettings& s) { s.audio_retention_days = value; });
  return Json(nullptr);
}

CommandResult clear_history(HistoryManager& manager) { return answer(manager.clear_history()); }

CommandResult get_dictation_stats(const HistoryManager& manager) {
  auto stats = manager.dictation_stats();
  if (!stats) return std::unexpected(stats.error().message);
  return to_json(*stats);
}

}  // namespace parlavo::history::commands
