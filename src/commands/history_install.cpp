// The history rows, bound to the dictation history's command functions. The
// manager is managed state; without it a row answers the framework's
// managed-state error naming it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/history_state.hpp"
#include "commands/install.hpp"
#include "managers/history/history_commands.hpp"
#include "managers/history/rerecognition.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::commands {

namespace {

namespace hc = history::commands;

// Success carries no value to the caller: whatever JSON the history command returned is dropped
// and only its error text passes on. Used for the rows whose answer is done or failed.
Answer<void> null_history_answer(const hc::CommandResult& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Name is a compile-time label such as "PaginatedHistory" that travels in the answer's type; the
// JSON itself is not checked against it here. The result is taken by value so that its JSON, which
// may be a whole page of entries, is moved into the answer and not copied.
template <TypeLabel Name>
Answer<JsonOf<Name>> json_history_answer(hc::CommandResult r) {
  if (!r) return std::unexpected(r.error());
  return JsonOf<Name>{std::move(*r)};
}

// The success value must be a JSON string: get<std::string>() throws a type error for anything
// else, null included. The two audio path rows rely on this.
Answer<std::string> as_text(const hc::CommandResult& r) {
  if (!r) return std::unexpected(r.error());
  return r->get<std::string>();
}

// The settings counterpart of with_history. R cannot be deduced and is named by the caller; it
// must be an expected type with a text error, because a missing store is returned through
// std::unexpected. The local pointer holds the store while the body runs.
template <class R, class F>
R with_settings(CommandContext& c, F&& body) {
  auto store = state_of<settings::SettingsStore>(c, "settings");
  if (!store) return std::unexpected(store.error());
  return body(**store);
}

}  // namespace

// Most rows run on the history manager. Three need only the settings store and so answer even when
// no manager is in the state: update_history_enabled, update_audio_retention_enabled and
// update_audio_retention_days.
void install_history_commands(Dispatcher& d) {
  using history::HistoryManager;
  PARLAVO_BIND(d, get_history_entries,
               [](CommandContext& c, std::optional<std::int64_t> cursor, std::optional<std::uint64_t> limit) {
                 // The inner lambda may capture the arguments by reference because with_history
                 // calls it before returning and does not keep it.
                 return with_history<Answer<JsonOf<"PaginatedHistory">>>(c, [&](HistoryManager& m) {
                   return json_history_answer<"PaginatedHistory">(hc::get_history_entries(m, cursor, limit));
                 });
               });
  PARLAVO_BIND(d, get_dictation_stats, [](CommandContext& c) {
    return with_history<Answer<JsonOf<"DictationStats">>>(
        c, [](HistoryManager& m) { return json_history_answer<"DictationStats">(hc::get_dictation_stats(m)); });
  });
  PARLAVO_BIND(d, toggle_history_entry_saved, [](CommandContext& c, std::int64_t id) {
    return with_history<Answer<void>>(
        c, [&](HistoryManager& m) { return null_history_answer(hc::toggle_history_entry_saved(m, id)); });
  });
  PARLAVO_BIND(d, set_history_entry_polish_reverted, [](CommandContext& c, std::int64_t id, bool reverted) {
    return with_history<Answer<void>>(c, [&](HistoryManager& m) {
      return null_history_answer(hc::set_history_entry_polish_reverted(m, id, reverted));
    });
  });
  PARLAVO_BIND(d, get_audio_file_path, [](CommandContext& c, std::string file_name) {
    return with_history<Answer<std::string>>(
        c, [&](HistoryManager& m) { return as_text(hc::get_audio_file_path(m, file_name)); });
  });
  PARLAVO_BIND(d, get_history_entry_audio_path, [](CommandContext& c, std::int64_t id) {
    return with_history<Answer<std::string>>(
        c, [&](HistoryManager& m) { return as_text(hc::get_history_entry_audio_path(m, id)); });
  });
  PARLAVO_BIND(d, export_history_entry_audio, [](CommandContext& c, std::int64_t id, std::string destination) {
    return with_history<Answer<void>>(c, [&](HistoryManager& m) -> Answer<void> {
      // The dialog record is looked up inside the history body, so a missing manager is reported
      // first, and a missing record ends the row before the export function is called.
      auto dialog = state_of<history::SaveDialogRecord>(c, "save_dialog");
      if (!dialog) return std::unexpected(dialog.error());
      return null_history_answer(hc::export_history_entry_audio(m, **dialog, id, destination));
    });
  });
  PARLAVO_BIND(d, delete_history_entry, [](CommandContext& c, std::int64_t id) {
    return with_history<Answer<void>>(
        c, [&](HistoryManager& m) { return null_history_answer(hc::delete_history_entry(m, id)); });
  });
  PARLAVO_BIND(d, retry_history_entry_transcription, [](CommandContext& c, std::int64_t id) {
    return with_history<Answer<void>>(c, [&](HistoryManager& m) -> Answer<void> {
      // Retrying needs a second managed state besides the manager. Without it the row answers that
      // state's error and the entry's retry is never started.
      auto services = state_of<history::RerecognitionServices>(c, "recognition");
      if (!services) return std::unexpected(services.error());
      return null_history_answer(hc::retry_history_entry_transcription(m, **services, id));
    });
  });
  PARLAVO_BIND(d, update_history_enabled, [](CommandContext& c, bool enabled) {
    return with_settings<Answer<void>>(
        c, [&](settings::SettingsStore& s) { return null_history_answer(hc::update_history_enabled(s, enabled)); });
  });
  PARLAVO_BIND(d, clear_history, [](CommandContext& c) {
    return with_history<Answer<std::uint32_t>>(c, [](HistoryManager& m) -> Answer<std::uint32_t> {
      // The count arrives as a JSON number, so neither helper above fits: it is read out as a
      // plain unsigned integer, and a JSON 3 is answered as 3.
      auto cleared = hc::clear_history(m);
      if (!cleared) return std::unexpected(cleared.error());
      return cleared->get<std::uint32_t>();
    });
  });
  PARLAVO_BIND(d, update_text_retention_period, [](CommandContext& c, std::string period) {
    // The period goes on as the text received; this row does not parse it, so a refusal can come
    // only from the command function's own error.
    return with_history<Answer<void>>(
        c, [&](HistoryManager& m) { return null_history_answer(hc::update_text_retention_period(m, period)); });
  });
  PARLAVO_BIND(d, update_audio_retention_enabled, [](CommandContext& c, bool enabled) {
    return with_settings<Answer<void>>(c, [&](settings::SettingsStore& s) {
      return null_history_answer(hc::update_audio_retention_enabled(s, enabled));
    });
  });
  PARLAVO_BIND(d, update_audio_retention_days, [](CommandContext& c, std::string days) {
    return with_settings<Answer<void>>(
        c, [&](settings::SettingsStore& s) { return null_history_answer(hc::update_audio_retention_days(s, days)); });
  });
}

}  // namespace parlavo::commands
