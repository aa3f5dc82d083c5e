#pragma once
// The steps of the text clean-up, one function each, in the order the
// clean-up runs them. Kept apart from text_cleanup.hpp so each step can be
// exercised on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/text_cleanup.hpp"
#include "pipeline/text_forms.hpp"
#include "pipeline/word_lists.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::pipeline::cleanup {

// Step 1: a spoken Enter phrase at the very end ("press enter", "drücke
// enter", …), trailing punctuation and white space ignored.
struct SpokenEnter {
  std::string body;
  bool press_enter = false;
};
SpokenEnter take_spoken_enter(std::string_view transcript);

// Text that came from a shared dictionary (another account) with every run of
// line breaks turned into one space, so it can never start a new line (and
// with an automatic Enter, a command) in the focused application.
std::string strip_line_breaks(std::string_view text);

// The personal entries in stored order, then the entries of each shared
// dictionary whose spoken phrase form is not taken yet, with their written
// side stripped of line breaks. `entries_of` picks the list of a dictionary.
template <class Entry, class EntriesOf>
std::vector<Entry> merge_shared_entries(const std::vector<Entry>& personal,
                                        const std::vector<settings::SharedDictionary>& shared, EntriesOf entries_of) {
  std::vector<Entry> merged = personal;
  std::unordered_set<std::string> forms;
  for (const auto& entry : personal) forms.insert(dictionary::normalize_phrase(entry.spoken));
  for (const auto& source : shared) {
    for (const auto& entry : entries_of(source)) {
      if (!forms.insert(dictionary::normalize_phrase(entry.spoken)).second) continue;
      Entry taken = entry;
      taken.written = strip_line_breaks(entry.written);
      merged.push_back(std::move(taken));
    }
  }
  return merged;
}

// Step 2: the snippets in effect, personal ones first, shared ones whose
// trigger phrase is new.
std::vector<settings::TextSnippet> snippet_list(const settings::AppSettings& settings);

struct SnippetStep {
  std::string body;
  std::optional<SnippetUse> use;
  bool whole = false;  // the whole body was a trigger: `body` is the snippet text
};
SnippetStep apply_snippets(std::string body, const std::vector<settings::TextSnippet>& snippets);

// Step 3: spoken replacements, personal ones first, shared ones whose spoken
// form is new; only usable entries are kept.
struct Replacement {
  std::vector<std::string> tokens;
  std::string written;
};
std::vector<Replacement> usable_replacements(const settings::AppSettings& settings);
std::string apply_replacements(std::string body, const std::vector<Replacement>& replacements);

// Step 4: correction of near misses of the custom words.
struct Candidate {
  std::string key;
  std::size_t word = 0;   // index into the custom words
  std::size_t words = 0;  // white-space-separated words of that custom word
};
std::vector<Candidate> custom_word_candidates(const std::vector<std::string>& custom_words);

// The candidates indexed for the correction: by key length, three-letter
// group and sound code. Built once for a dictionary, it serves any number of
// corrections, at the same time too; any threshold.
class CorrectionIndex {
 public:
  explicit CorrectionIndex(std::vector<Candidate> candidates);
  ~CorrectionIndex();
  CorrectionIndex(CorrectionIndex&&) noexcept;
  CorrectionIndex& operator=(CorrectionIndex&&) noexcept;

  struct Tables;
  const Tables& tables() const { return *tables_; }

 private:
  std::unique_ptr<const Tables> tables_;
};

// The Soundex digits of an ASCII-letter key, kept whole ("robert" gives "r163").
std::string sound_code(std::string_view key);

std::size_t levenshtein(std::string_view a, std::string_view b);

std::string correct_custom_words(std::string body, const std::vector<std::string>& custom_words,
                                 const WordSet& known_words, double threshold);
// The same with the index of `custom_words` built beforehand.
std::string correct_custom_words(std::string body, const std::vector<std::string>& custom_words,
                                 const CorrectionIndex& index, const WordSet& known_words, double threshold);

// Step 5: filler words.
std::vector<std::string> filler_words(const settings::AppSettings& settings);
std::string filler_pattern(std::string_view word);
std::string remove_fillers(std::string body, const std::vector<std::string>& fillers);

// Step 6: runs of three or more equal letter-only words reduced to the first.
std::string collapse_stutters(std::string body);

// Step 7: runs of white space made one space, ends trimmed.
std::string normalise_white_space(std::string body);

// Runs `steps` over `body`; when they fail in any way, logs the failure and
// returns `body` unchanged.
std::string run_guarded(const std::string& body, const std::function<std::string(std::string)>& steps);

// The words of a body, each with a comparison form (its core, its match key)
// and whether it ends in punctuation.
struct BodyWords {
  std::vector<std::string_view> words;
  std::vector<std::string> forms;
  std::vector<bool> punctuated;

  BodyWords(std::string_view body, std::string (*form)(std::string_view));

  // Words [from, to) can be one spoken phrase: punctuation after an inner
  // word (a comma, a full stop) separates them.
  bool joinable(std::size_t from, std::size_t to) const;
  // The forms of words [from, to) joined with one space.
  std::string joined(std::size_t from, std::size_t to) const;
};

// Words of a body joined with one space each.
std::string join_words(const std::vector<std::string>& pieces);

}  // namespace parlavo::pipeline::cleanup
