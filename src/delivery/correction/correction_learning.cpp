/*
 * Decides whether a hand correction seen in a dictation goes into the user's dictionary. A pair
 * first passes plausibility rules and a look at a settings snapshot; then the history's counts
 * choose between a spoken replacement, a custom word or nothing. Whichever is learned is written
 * under the settings lock with the same block check repeated, and only a stored entry raises the
 * notice and the event. Sinks, word lists and settings may be absent from the context, and each is
 * tested before use.
 */
#include "delivery/correction/correction_learning.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "managers/history/history_manager.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/correction_words.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::field_watch {

namespace rules = text::correction_learning;
using settings::AppSettings;
using settings::WordPair;

namespace {

auto logger() { return log::get("parlavo_app_lib::field_watch"); }

// Dismissed words are looked up by this key, so that list has to hold trimmed, lower-case entries
// to match.
std::string key_of(std::string_view word) { return text::to_lower(text::trim(word)); }

// The union of the word lists, when both lists hold words.
std::function<bool(std::string_view)> known_words(const LearningContext& context) {
  const pipeline::DictionaryLexicons* lexicons = context.lexicons ? context.lexicons() : nullptr;
  // The empty function returned here means "cannot tell", not "unknown word": callers test it
  // before calling, and no replacement is learned without it.
  if (lexicons == nullptr || lexicons->de.size() == 0 || lexicons->en.size() == 0) return {};
  return [set = lexicons->all_words()](std::string_view word) { return set.contains(word); };
}

bool believable(std::string_view s, std::string_view w) {
  if (rules::only_adds_punctuation(s, w)) return false;
  // Glued punctuation counts against the written form only when the spoken form had none.
  if (rules::has_glued_punctuation(w) && !rules::has_glued_punctuation(s)) return false;
  return rules::is_plausible_correction(s, w);
}

// A dismissal blocks only the exact pair, while an existing replacement blocks its spoken form in
// any case, whatever it is written as.
bool replacement_blocked(const AppSettings& record, const WordPair& pair) {
  const auto& dismissed = record.dismissed_correction_pairs;
  if (std::find(dismissed.begin(), dismissed.end(), pair) != dismissed.end()) return true;
  return std::any_of(record.dictionary_replacements.begin(), record.dictionary_replacements.end(),
                     [&](const auto& r) { return rules::eq_ignore_case(r.spoken, pair.spoken); });
}

// A word is also blocked when some replacement already writes it, since the dictionary then holds
// that spelling.
bool word_blocked(const AppSettings& record, std::string_view w) {
  const auto& dismissed = record.dismissed_correction_words;
  if (std::find(dismissed.begin(), dismissed.end(), key_of(w)) != dismissed.end()) return true;
  if (std::any_of(record.custom_words.begin(), record.custom_words.end(),
                  [&](const auto& word) { return rules::eq_ignore_case(word, w); }))
    return true;
  return std::any_of(record.dictionary_replacements.begin(), record.dictionary_replacements.end(),
                     [&](const auto& r) { return rules::eq_ignore_case(r.written, w); });
}

// Appends through the locked read-modify-write, re-checking the entry
// against the record read under the lock: another watch may have learned it,
// or the user dismissed it, since this one read the settings.
bool append_locked(settings::SettingsStore& store, const std::function<bool(AppSettings&)>& append) {
  bool appended = false;
  auto written = store.update_settings([&](AppSettings& record) { appended = append(record); });
  if (!written) {
    logger()->error("Failed to save a learned dictionary entry: {}", written.error().message);
    return false;
  }
  // True only when the entry was added and the save succeeded, so a failed write is never
  // announced as learned.
  return appended;
}

void emit(const LearningContext& context, std::string_view event, const nlohmann::ordered_json& payload,
          std::string_view failure) {
  if (!context.events) return;
  // The failure text arrives as a parameter, so fmt cannot check it at compile time; it needs one
  // {} for the error message.
  if (auto sent = context.events->emit(event, payload); !sent)
    logger()->error(fmt::runtime(failure), sent.error().message);
}

void learn_replacement(const LearningContext& context, const WordPair& pair, std::uint32_t seen) {
  const bool appended = append_locked(*context.settings, [&](AppSettings& record) {
    if (replacement_blocked(record, pair)) return false;
    record.dictionary_replacements.push_back(
        {pair.spoken, pair.written, true, settings::ReplacementSource::learned()});
    return true;
  });
  if (!appended) return;
  logger()->info("A correction seen in {} dictations was taken into the dictionary", seen);
  if (context.raise_notice) {
    // The undo carries the stored spoken and written forms, so that it can name the entry to take
    // back.
    context.raise_notice({"notice.learnedTitle",
                          "notice.learned",
                          {{"spoken", pair.spoken}, {"written", pair.written}},
                          {LearnedUndo::Kind::Replacement, pair.spoken, pair.written, {}}});
  }
  emit(context, "replacement-learned", {{"spoken", pair.spoken}, {"written", pair.written}},
       "Failed to announce a learned replacement: {}");
}

void learn_word(const LearningContext& context, const std::string& word, std::uint32_t seen) {
  const bool appended = append_locked(*context.settings, [&](AppSettings& record) {
    if (word_blocked(record, word)) return false;
    record.custom_words.push_back(word);
    return true;
  });
  if (!appended) return;
  logger()->info("A spelling corrected to in {} dictations was taken into the dictionary", seen);
  if (context.raise_notice) {
    context.raise_notice(
        {"notice.learnedWordTitle", "notice.learnedWord", {{"word", word}}, {LearnedUndo::Kind::Word, {}, {}, word}});
  }
  emit(context, "word-learned", nlohmann::ordered_json(word), "Failed to announce a learned word: {}");
}

}  // namespace

void learn_and_announce(const LearningContext& context, history::HistoryManager& history, const WordPair& pair) {
  if (!context.settings) return;
  const AppSettings record = context.settings->get_settings();
  const auto knows = known_words(context);
  const std::string& s = pair.spoken;
  const std::string& w = pair.written;
  if (!believable(s, w)) return;
  // Checked on the snapshot first to spare the history query; the check under the lock is the one
  // that decides.
  if (replacement_blocked(record, pair)) return;

  // Only a spoken form missing from the word lists may become a replacement, because replacing a
  // real word would alter later dictations that mean it.
  if (knows && !knows(key_of(s))) {
    auto seen = history.count_correction_pair(pair);
    if (!seen) return;
    // With the threshold of 3, a count of 2 falls through to the word check below; a count of 3
    // learns the pair and returns, so one sighting never adds both kinds of entry.
    if (*seen >= kReplacementThreshold) {
      learn_replacement(context, pair, *seen);
      return;
    }
  }

  if (!rules::is_learnable_word(w)) return;
  if (word_blocked(record, w)) return;
  // This count is asked for the written form alone, so it does not depend on which spoken form was
  // corrected.
  auto seen = history.count_correction_target(w);
  if (!seen) return;
  if (*seen >= rules::learned_word_threshold_with(w, knows)) learn_word(context, w, *seen);
}

}  // namespace parlavo::delivery::field_watch
