/*
 * Undoes or edits learned dictionary entries in two stages: a settings edit under the writers'
 * hold, then the removal of counters from the history database. The stages are not one
 * transaction. If the second fails, the caller gets an error while the settings edit stands, so
 * the block is already in place. Words are matched by a folded key, whereas replacement pairs must
 * match exactly.
 */
#include "dictionary/learned.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "dictionary/log_targets.hpp"
#include "dictionary/settings_edit.hpp"
#include "managers/history/history_manager.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictionary::learned {

namespace {

std::string fold(std::string_view text) { return text::to_lower(text::trim(text)); }

// A missing history is an error here, so the callers report failure even though their settings
// edit has already been made.
Result<history::sql::Connection> open_history(DictionaryState& state) {
  if (!state.history) return fail("the history is not available");
  return state.history->open_connection();
}

// Adds the pair only if it is not yet blocked, so repeating a command does not grow the list.
void block_pair(settings::AppSettings& record, const std::string& spoken, const std::string& written) {
  settings::WordPair pair{spoken, written};
  auto& blocked = record.dismissed_correction_pairs;
  if (std::find(blocked.begin(), blocked.end(), pair) == blocked.end()) blocked.push_back(std::move(pair));
}

Outcome drop_pair_counter(DictionaryState& state, const std::string& spoken, const std::string& written) {
  auto connection = open_history(state);
  if (!connection) return std::unexpected(connection.error().message);
  if (auto dropped = history::HistoryManager::delete_correction_pair(*connection, spoken, written); !dropped)
    return std::unexpected(dropped.error().message);
  return {};
}

}  // namespace

Outcome revert_learned_word(DictionaryState& state, const std::string& word) {
  const auto key = fold(word);
  {
    // The block ends the hold before the database work starts, so other dictionary writers do not
    // wait for it.
    auto guard = state.sweep.hold();
    edit_settings(*state.settings, [&](settings::AppSettings& record) {
      // Removes every entry with the same key: for "Haus", both "haus" and "HAUS " go.
      std::erase_if(record.custom_words, [&](const std::string& entry) { return fold(entry) == key; });
      auto& blocked = record.dismissed_correction_words;
      // The folded key is stored, not the spelling given, so one entry stands for all variants of
      // case.
      if (std::find(blocked.begin(), blocked.end(), key) == blocked.end()) blocked.push_back(key);
      return true;
    });
  }
  {
    // In its own scope, so this connection is gone before the word usage is deleted through the
    // manager.
    auto connection = open_history(state);
    if (!connection) return std::unexpected(connection.error().message);
    if (auto dropped = history::HistoryManager::delete_correction_target(*connection, key); !dropped)
      return std::unexpected(dropped.error().message);
  }
  if (!state.history) return std::unexpected(std::string("the history is not available"));
  if (auto dropped = state.history->delete_word_usage(word); !dropped) return std::unexpected(dropped.error().message);
  dictionary_commands_log()->info("A dictionary word was removed and will not be learned again");
  return {};
}

Outcome revert_learned_replacement(DictionaryState& state, const std::string& spoken, const std::string& written) {
  {
    auto guard = state.sweep.hold();
    edit_settings(*state.settings, [&](settings::AppSettings& record) {
      std::erase_if(record.dictionary_replacements,
                    [&](const settings::SpokenReplacement& r) { return r.spoken == spoken && r.written == written; });
      // Runs even if no entry matched, so a pair already removed elsewhere still ends up blocked.
      block_pair(record, spoken, written);
      return true;
    });
  }
  if (auto dropped = drop_pair_counter(state, spoken, written); !dropped) return dropped;
  dictionary_commands_log()->info("A learned replacement was undone and will not be learned again");
  return {};
}

Outcome rename_learned_replacement(DictionaryState& state, const std::string& previous_spoken,
                                   const std::string& previous_written, const std::string& spoken,
                                   const std::string& written) {
  // Carries the lookup's result out of the edit, because the error must be returned after the hold
  // has ended.
  bool found = false;
  {
    auto guard = state.sweep.hold();
    edit_settings(*state.settings, [&](settings::AppSettings& record) {
      auto& list = record.dictionary_replacements;
      auto entry = std::find_if(list.begin(), list.end(), [&](const settings::SpokenReplacement& r) {
        return r.spoken == previous_spoken && r.written == previous_written;
      });
      // Leaves the record alone, including the block list, when the entry has vanished or been
      // changed in the meantime.
      if (entry == list.end()) return false;
      found = true;
      // Edited in place, so the entry keeps its position and its other fields, such as its source.
      entry->spoken = spoken;
      entry->written = written;
      block_pair(record, previous_spoken, previous_written);
      return true;
    });
  }
  // Checked before the counter is dropped: a failed rename leaves the history untouched as well.
  if (!found) return std::unexpected(std::string("The replacement to rename is no longer in the dictionary"));
  if (auto dropped = drop_pair_counter(state, previous_spoken, previous_written); !dropped) return dropped;
  dictionary_commands_log()->info("A learned replacement was edited; its previous form stays blocked");
  return {};
}

}  // namespace parlavo::dictionary::learned
