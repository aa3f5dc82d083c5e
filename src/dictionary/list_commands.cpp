/*
 * Replaces a whole dictionary list in the settings with one sent by the caller. Each command first
 * filters its list by the dictionary rules, then hands it to one shared routine that takes the
 * writers' hold, compares revisions and stores. Entries that break a rule do not fail the call;
 * they are left out and counted in the log. The one error returned here is "stale_list".
 */
#include "dictionary/list_commands.hpp"

#include <spdlog/spdlog.h>

#include "dictionary/revision.hpp"
#include "dictionary/rules.hpp"
#include "dictionary/settings_edit.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary {

namespace {

std::shared_ptr<spdlog::logger> shortcut_log() { return log::get("parlavo_app_lib::shortcut"); }

// Logs only the command and the count, not the user's texts.
void log_rejected(std::string_view command, std::size_t rejected) {
  if (rejected != 0) shortcut_log()->warn("{}: {} Eintrag/Einträge abgelehnt (Regelverstoß)", command, rejected);
}

// Under the hold: replaces the field `field_of(record)` with `kept` unless
// the revision given is not the stored list's.
template <class T, class FieldOf, class RevisionOf>
WriteOutcome store_list(DictionaryState& state, std::vector<T> kept, const std::optional<std::string>& revision,
                        FieldOf field_of, RevisionOf revision_of) {
  auto guard = state.sweep.hold();
  bool stale = false;
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    auto& field = field_of(record);
    // Checked inside the edit, so the list compared is the very one about to be replaced. Without
    // a revision the check is skipped and the stored list is overwritten.
    if (revision && *revision != revision_of(field)) {
      stale = true;
      return false;
    }
    // Replaces and does not merge: an empty list clears the field.
    field = std::move(kept);
    return true;
  });
  if (stale) return std::unexpected(std::string("stale_list"));
  return {};
}

}  // namespace

WriteOutcome update_custom_words(DictionaryState& state, std::vector<std::string> words,
                                 const std::optional<std::string>& revision) {
  // Filtering comes before the hold, since it needs only the caller's list.
  auto checked = dictionary_rules::sanitize_words(std::move(words));
  log_rejected("update_custom_words", checked.rejected);
  // The accessor must return a reference, hence the explicit return type; the assignment in
  // store_list has to reach the record itself.
  return store_list(
      state, std::move(checked.kept), revision, [](settings::AppSettings& r) -> auto& { return r.custom_words; },
      revision_of_words);
}

WriteOutcome update_dictionary_replacements(DictionaryState& state,
                                            std::vector<settings::SpokenReplacement> replacements,
                                            const std::optional<std::string>& revision) {
  auto checked = dictionary_rules::sanitize_replacements(std::move(replacements));
  log_rejected("update_dictionary_replacements", checked.rejected);
  // The revision belongs to the stored list the caller started from, not to the replacements it
  // sends.
  return store_list(
      state, std::move(checked.kept), revision,
      [](settings::AppSettings& r) -> auto& { return r.dictionary_replacements; }, revision_of_replacements);
}

WriteOutcome update_dictionary_snippets(DictionaryState& state, std::vector<settings::TextSnippet> snippets,
                                        const std::optional<std::string>& revision) {
  // Success does not mean that every snippet was kept; a caller that needs the stored list has to
  // read it again.
  auto checked = dictionary_rules::sanitize_snippets(std::move(snippets));
  log_rejected("update_dictionary_snippets", checked.rejected);
  return store_list(
      state, std::move(checked.kept), revision,
      [](settings::AppSettings& r) -> auto& { return r.dictionary_snippets; }, revision_of_snippets);
}

}  // namespace parlavo::dictionary
