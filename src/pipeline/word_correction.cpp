// Correction of near misses of the user's custom words: windows of up to
// three spoken words are compared, by their letters and digits, with every
// custom word; the closest one below the threshold replaces the window.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/cleanup_steps.hpp"
#include "pipeline/text_forms.hpp"
#include "text/edit_distance.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline::cleanup {
namespace {

constexpr std::size_t kMaxWindowWords = 3;
constexpr std::size_t kMaxWindowKey = 50;
constexpr double kSoundBonus = 0.3;
constexpr double kSoundCapSingle = 0.5;
constexpr double kSoundCapPhrase = 0.3;

bool ascii_alnum(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool ascii_letters(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return c >= 'a' && c <= 'z'; });
}

constexpr std::size_t kGramSymbols = 36;  // a–z, 0–9
constexpr std::size_t kGramCount = kGramSymbols * kGramSymbols * kGramSymbols;

std::uint32_t symbol(char c) {
  return c >= 'a' ? static_cast<std::uint32_t>(c - 'a') : 26 + static_cast<std::uint32_t>(c - '0');
}

inline std::uint32_t trigram(std::string_view key, std::size_t at) {
  return (symbol(key[at]) * kGramSymbols + symbol(key[at + 1])) * kGramSymbols + symbol(key[at + 2]);
}

// Letter and digit counts of a key: their difference bounds the edit
// distance from below, so most far-off candidates never reach the distance.
using Histogram = std::array<std::uint8_t, kGramSymbols>;

Histogram histogram_of(std::string_view key) {
  Histogram counts{};
  for (char c : key) {
    auto& count = counts[symbol(c)];
    if (count < 255) ++count;
  }
  return counts;
}

std::size_t bag_distance(const Histogram& a, const Histogram& b) {
  std::size_t surplus = 0;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] > b[i])
      surplus += a[i] - b[i];
    else
      missing += b[i] - a[i];
  }
  return std::max(surplus, missing);
}

struct Choice {
  std::size_t word = 0;
  double score = std::numeric_limits<double>::infinity();
  std::size_t order = std::numeric_limits<std::size_t>::max();
  bool found = false;
};

constexpr std::uint32_t kNoSound = std::numeric_limits<std::uint32_t>::max();

bool lengths_compatible(std::size_t a, std::size_t b) {
  const std::size_t d = a > b ? a - b : b - a;
  return static_cast<double>(d) <= std::max(0.25 * static_cast<double>(std::max(a, b)), 2.0);
}

// Scores custom-word candidates against window keys. Scoring every candidate
// for every window would cost (words × 3 × candidates) distance checks, so
// the candidates are indexed: a candidate can only be accepted with the
// sound-code bonus (found through its sound code) or with a distance below
// threshold × length, which leaves it sharing enough three-letter groups
// with the window (found through the groups). Every candidate either index
// yields is scored exactly as the rule says.
class Corrector {
 public:
  // `window_keys`: every key choose() will be asked about. Only what those
  // keys can reach is indexed (their three-letter groups, their sound
  // codes), so a dictionary of many thousands of words costs one light pass
  // per dictation rather than a full index.
  Corrector(const std::vector<Candidate>& candidates, double threshold, const std::vector<std::string>& window_keys)
      : threshold_(threshold) {
    std::vector<std::uint8_t> window_grams(kGramCount, 0);
    std::unordered_set<std::string> window_sounds;
    std::array<bool, kGramSymbols> sound_starts{};
    for (const auto& key : window_keys) {
      for (std::size_t at = 0; at + 3 <= key.size(); ++at) window_grams[trigram(key, at)] = 1;
      if (ascii_letters(key) && window_sounds.insert(sound_code(key)).second) sound_starts[symbol(key.front())] = true;
    }

    // By key length (list order within a length), so that the candidates of
    // a range of lengths are a range of positions, in every index as well.
    length_start_.assign(kMaxCandidateKey + 2, 0);
    for (const auto& candidate : candidates) {
      if (candidate.key.size() <= kMaxCandidateKey) ++length_start_[candidate.key.size() + 1];
    }
    for (std::size_t b = 1; b < length_start_.size(); ++b) length_start_[b] += length_start_[b - 1];
    prepared_.resize(length_start_.back());
    // The candidates are read in their own order (one sweep through their
    // memory); `at` is where each went in `prepared_`.
    std::vector<std::uint32_t> at(candidates.size(), kNotPrepared);
    std::vector<std::uint32_t> fill(length_start_.begin(), length_start_.end() - 1);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& key = candidates[i].key;
      if (key.size() > kMaxCandidateKey) continue;  // no window is ever close enough in length
      at[i] = fill[key.size()]++;
      prepared_[at[i]] = {&candidates[i], i, ascii_letters(key), kNoSound, static_cast<std::uint32_t>(key.size())};
    }

    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (at[i] == kNotPrepared) continue;
      auto& prepared = prepared_[at[i]];
      const auto& key = candidates[i].key;
      // A sound code starts with the key's first letter: most candidates
      // share no code with any window and are passed over unseen.
      if (!prepared.letters || !sound_starts[symbol(key.front())]) continue;
      auto code = sound_code(key);
      if (!window_sounds.contains(code)) continue;
      const auto [entry, added] = sound_ids_.try_emplace(std::move(code), static_cast<std::uint32_t>(by_sound_.size()));
      if (added) by_sound_.emplace_back();
      prepared.sound = entry->second;
      by_sound_[prepared.sound].push_back(at[i]);
    }
    index_trigrams(candidates, at, window_grams);
    hits_.assign(prepared_.size(), 0);
  }

  // The best custom word for a window of `size` words with key `key`.
  Choice choose(std::string_view key, std::size_t size) {
    Choice choice;
    if (!(threshold_ > 0.0) || prepared_.empty()) return choice;  // no score is below the threshold
    Window window{key, size, ascii_letters(key), kNoSound, histogram_of(key)};
    if (window.letters) {
      const auto found = sound_ids_.find(sound_code(key));
      if (found != sound_ids_.end()) window.sound = found->second;
    }
    if (window.sound != kNoSound) {
      for (auto index : by_sound_[window.sound]) score(window, index, choice);
    }

    // Lengths close enough to compare form one range; per length, either
    // the three-letter groups can rule candidates out, or all are scored.
    const std::size_t a = key.size();
    std::size_t shortest = a;
    while (shortest > 1 && lengths_compatible(a, shortest - 1)) --shortest;
    std::size_t longest = a;
    while (longest < kMaxCandidateKey && lengths_compatible(a, longest + 1)) ++longest;
    std::array<long, kMaxCandidateKey + 1> needed{};
    bool filter = false;
    for (std::size_t b = shortest; b <= longest; ++b) {
      needed[b] = trigrams_needed(a, b);
      if (needed[b] > 0) {
        filter = true;
        continue;
      }
      for (auto index = length_start_[b]; index < length_start_[b + 1]; ++index) score(window, index, choice);
    }
    if (filter && a >= 3) {
      const std::uint32_t first = length_start_[shortest];
      const std::uint32_t last = length_start_[longest + 1];
      for (std::size_t at = 0; at + 3 <= a; ++at) {
        const std::uint32_t gram = trigram(key, at);
        const auto* begin = gram_entries_.data() + gram_offsets_[gram];
        const auto* end = gram_entries_.data() + gram_offsets_[gram + 1];
        for (const auto* e = std::lower_bound(begin, end, first); e != end && *e < last; ++e) {
          if (hits_[*e]++ == 0) touched_.push_back(*e);
        }
      }
      for (auto index : touched_) {
        const long want = needed[prepared_[index].length];
        if (want > 0 && hits_[index] >= static_cast<std::uint32_t>(want)) score(window, index, choice);
        hits_[index] = 0;
      }
      touched_.clear();
    }
    return choice;
  }

 private:
  static constexpr std::size_t kMaxCandidateKey = 2 * kMaxWindowKey;
  static constexpr std::uint32_t kNotPrepared = std::numeric_limits<std::uint32_t>::max();

  struct Prepared {
    const Candidate* candidate = nullptr;
    std::size_t order = 0;  // position in the candidate list: earlier wins a tie
    bool letters = false;
    std::uint32_t sound = kNoSound;  // kNoSound also when no window has its code
    std::uint32_t length = 0;        // of the key, kept here for the index sweeps
  };

  struct Window {
    std::string_view key;
    std::size_t size = 0;
    bool letters = false;
    std::uint32_t sound = kNoSound;
    Histogram counts{};
  };

  // Three-letter groups two keys must share (counted with repeats) when
  // their distance is low enough to be accepted without the sound bonus: an
  // edit destroys at most three groups. Zero or less: no filter possible.
  long trigrams_needed(std::size_t a, std::size_t b) const {
    const auto m = static_cast<double>(std::max(a, b));
    const auto most_edits = static_cast<long>(std::floor(std::min(threshold_ * m + 1e-7, m)));
    return static_cast<long>(std::max(a, b)) - 2 - 3 * most_edits;
  }

  // Postings of the groups some window holds; the others are never looked
  // up. Each list is in `prepared_` order, for the length ranges of choose().
  void index_trigrams(const std::vector<Candidate>& candidates, const std::vector<std::uint32_t>& at,
                      const std::vector<std::uint8_t>& wanted) {
    gram_offsets_.assign(kGramCount + 1, 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (at[i] == kNotPrepared) continue;
      const auto& key = candidates[i].key;
      for (std::size_t g = 0; g + 3 <= key.size(); ++g) {
        const auto gram = trigram(key, g);
        if (wanted[gram] != 0) ++gram_offsets_[gram + 1];
      }
    }
    for (std::size_t i = 1; i < gram_offsets_.size(); ++i) gram_offsets_[i] += gram_offsets_[i - 1];
    gram_entries_.resize(gram_offsets_.back());
    std::vector<std::uint32_t> fill(gram_offsets_.begin(), gram_offsets_.end() - 1);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (at[i] == kNotPrepared) continue;
      const auto& key = candidates[i].key;
      for (std::size_t g = 0; g + 3 <= key.size(); ++g) {
        const auto gram = trigram(key, g);
        if (wanted[gram] != 0) gram_entries_[fill[gram]++] = at[i];
      }
    }
    for (std::size_t gram = 0; gram < kGramCount; ++gram) {
      if (wanted[gram] == 0) continue;
      std::sort(gram_entries_.begin() + gram_offsets_[gram], gram_entries_.begin() + gram_offsets_[gram + 1]);
    }
  }

  void score(const Window& window, std::uint32_t index, Choice& choice) const {
    const Prepared& prepared = prepared_[index];
    const Candidate& candidate = *prepared.candidate;
    if (candidate.words >= 2 && candidate.words < window.size) return;
    const std::string_view key = window.key;
    const std::string_view other = candidate.key;
    const std::size_t a = key.size();
    const std::size_t b = other.size();
    const std::size_t d = a > b ? a - b : b - a;
    const std::size_t m = std::max(a, b);
    if (window.size == 1 && candidate.words == 1 && (d == 1 || d == 2)) {
      const auto shorter = a < b ? key : other;
      const auto longer = a < b ? other : key;
      if (longer.starts_with(shorter)) return;  // "annas" is not "anna"
    }
    if (!lengths_compatible(a, b)) return;
    const double cap = candidate.words == 1 ? kSoundCapSingle : kSoundCapPhrase;
    const bool bonus = window.sound != kNoSound && window.sound == prepared.sound;  // both letters only
    // Largest distance that could still be accepted; anything above it is
    // rejected whatever its exact value.
    const double ratio = bonus ? std::max(threshold_, std::min(cap, threshold_ / kSoundBonus)) : threshold_;
    const double reach = std::min(ratio * static_cast<double>(m), static_cast<double>(m));
    const std::size_t limit = static_cast<std::size_t>(std::floor(reach)) + 1;
    if (bag_distance(window.counts, histogram_of(other)) > limit) return;
    const std::size_t distance = parlavo::text::bounded_edit_distance(key, other, limit);
    if (distance > limit) return;
    double value = static_cast<double>(distance) / static_cast<double>(m);
    if (bonus && value <= cap) value *= kSoundBonus;
    if (!(value < threshold_)) return;
    if (value < choice.score || (value == choice.score && prepared.order < choice.order)) {
      choice = {candidate.word, value, prepared.order, true};
    }
  }

  double threshold_;
  std::vector<Prepared> prepared_;                    // by key length, then list order
  std::vector<std::uint32_t> length_start_;           // first position of each key length
  std::vector<std::vector<std::uint32_t>> by_sound_;  // letters-only candidates by sound code
  std::unordered_map<std::string, std::uint32_t> sound_ids_;
  std::vector<std::uint32_t> gram_offsets_;  // positions by three-letter group, as one flat table
  std::vector<std::uint32_t> gram_entries_;
  std::vector<std::uint32_t> hits_;  // groups shared with the current window
  std::vector<std::uint32_t> touched_;
};

// White-space-separated words of a custom word, counted without splitting.
std::size_t word_count(std::string_view word) {
  std::size_t count = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const auto byte = static_cast<unsigned char>(word[pos]);
    const char32_t c = byte < 0x80 ? word[pos++] : parlavo::text::decode_next(word, pos);
    const bool space = parlavo::text::is_white_space(c);
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

// The custom word in the case the window was spoken in.
std::string cased_like(std::string_view custom_word, std::string_view spoken) {
  bool all_upper = !spoken.empty();
  std::size_t pos = 0;
  while (pos < spoken.size()) {
    const char32_t c = parlavo::text::decode_next(spoken, pos);
    if (!parlavo::text::is_uppercase(c) || !parlavo::text::is_alphabetic(c)) {
      all_upper = false;
      break;
    }
  }
  if (all_upper) return parlavo::text::to_upper(custom_word);
  pos = 0;
  const char32_t first = parlavo::text::decode_next(spoken, pos);
  if (!parlavo::text::is_uppercase(first) || !parlavo::text::is_alphabetic(first) || custom_word.empty()) {
    return std::string(custom_word);
  }
  std::size_t first_end = 0;
  parlavo::text::decode_next(custom_word, first_end);
  const std::string upper = parlavo::text::to_upper(custom_word.substr(0, first_end));
  std::size_t upper_end = 0;
  parlavo::text::decode_next(upper, upper_end);
  return upper.substr(0, upper_end) + std::string(custom_word.substr(first_end));
}

}  // namespace

std::vector<Candidate> custom_word_candidates(const std::vector<std::string>& custom_words) {
  std::vector<Candidate> candidates;
  for (std::size_t j = 0; j < custom_words.size(); ++j) {
    const std::string& word = custom_words[j];
    const std::size_t count = word_count(word);
    const std::string key = text::match_key(word);
    if (!key.empty() && ascii_alnum(key)) candidates.push_back({key, j, count});
    if (word.find('&') == std::string::npos) continue;
    std::string spelled;
    for (char c : word) {
      if (c == '&')
        spelled += " and ";
      else
        spelled.push_back(c);
    }
    const std::string and_key = text::match_key(spelled);
    if (!and_key.empty() && ascii_alnum(and_key) && and_key != key) candidates.push_back({and_key, j, count});
  }
  return candidates;
}

std::string sound_code(std::string_view key) {
  if (key.empty()) return {};
  static constexpr std::string_view kDigits = "01230120022455012623010202";  // a … z; h and w are dropped
  std::string code(1, key.front());
  char last = 0;
  for (char c : key.substr(1)) {
    if (c < 'a' || c > 'z' || c == 'h' || c == 'w') continue;
    const char digit = kDigits[static_cast<std::size_t>(c - 'a')];
    if (digit == last) continue;
    last = digit;
    if (digit != '0') code.push_back(digit);
  }
  return code;
}

std::size_t levenshtein(std::string_view a, std::string_view b) { return parlavo::text::edit_distance(a, b); }

std::string correct_custom_words(std::string body, const std::vector<std::string>& custom_words,
                                 const WordSet& known_words, double threshold) {
  const BodyWords words(body, text::match_key);
  // The key of every window that may be corrected (empty: never looked at),
  // by start word and window size.
  std::vector<std::array<std::string, kMaxWindowWords>> keys(words.words.size());
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < words.words.size(); ++i) {
    for (std::size_t size = 1; size <= kMaxWindowWords; ++size) {
      if (words.words.size() - i < size || !words.joinable(i, i + size)) continue;
      std::string key;
      for (std::size_t k = i; k < i + size; ++k) key += words.forms[k];
      if (key.empty() || key.size() > kMaxWindowKey || !ascii_alnum(key) || known_words.contains(key)) continue;
      asked.push_back(key);
      keys[i][size - 1] = std::move(key);
    }
  }
  if (asked.empty()) return join_words(std::vector<std::string>(words.words.begin(), words.words.end()));
  const auto candidates = custom_word_candidates(custom_words);
  Corrector corrector(candidates, threshold, asked);

  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.words.size()) {
    Choice best;
    std::size_t best_size = 0;
    for (std::size_t size = kMaxWindowWords; size >= 1; --size) {
      const std::string& key = keys[i][size - 1];
      if (key.empty()) continue;
      const Choice choice = corrector.choose(key, size);
      if (choice.found && (!best.found || choice.score < best.score)) {
        best = choice;
        best_size = size;
      }
    }
    if (!best.found) {
      pieces.emplace_back(words.words[i]);
      ++i;
      continue;
    }
    const auto spoken = words.words[i];
    pieces.push_back(
        text::within_edges(spoken, cased_like(custom_words[best.word], spoken), words.words[i + best_size - 1]));
    i += best_size;
  }
  return join_words(pieces);
}

}  // namespace parlavo::pipeline::cleanup
