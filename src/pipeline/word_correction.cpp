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

constexpr std::size_t kMaxCandidateKey = 2 * kMaxWindowKey;

struct Window {
  std::string_view key;
  std::size_t size = 0;
  bool letters = false;
  std::uint32_t sound = kNoSound;
  Histogram counts{};
};

}  // namespace

struct CorrectionIndex::Tables {
  struct Prepared {
    std::uint32_t order = 0;  // position in the list given: earlier wins a tie
    bool letters = false;
    std::uint32_t sound = kNoSound;
    std::uint32_t length = 0;  // of the key, kept here for the index sweeps
  };

  std::vector<Candidate> candidates;                  // by key length, then list order
  std::vector<Prepared> prepared;                    // of each of them
  std::vector<std::uint32_t> length_start;           // first position of each key length
  std::vector<std::vector<std::uint32_t>> by_sound;  // letters-only positions by sound code
  std::unordered_map<std::string, std::uint32_t> sound_ids;
  std::vector<std::uint32_t> gram_offsets;  // positions by three-letter group, as one flat table
  std::vector<std::uint32_t> gram_entries;  // each group's positions in ascending order
};

CorrectionIndex::CorrectionIndex(std::vector<Candidate> candidates) {
  auto tables = std::make_unique<Tables>();

  // By key length (list order within a length), so that the candidates of a
  // range of lengths are a range of positions, in every index as well. The
  // candidates themselves are moved into that order, so that every pass
  // below reads them front to back.
  auto& start = tables->length_start;
  start.assign(kMaxCandidateKey + 2, 0);
  for (const auto& candidate : candidates) {
    if (candidate.key.size() <= kMaxCandidateKey) ++start[candidate.key.size() + 1];
  }
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  auto& prepared = tables->prepared;
  auto& list = tables->candidates;
  prepared.resize(start.back());
  list.resize(start.back());
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto length = candidates[i].key.size();
    if (length > kMaxCandidateKey) continue;  // no window is ever close enough in length
    const auto at = fill[length]++;
    prepared[at] = {static_cast<std::uint32_t>(i), ascii_letters(candidates[i].key), kNoSound,
                    static_cast<std::uint32_t>(length)};
    list[at] = std::move(candidates[i]);
  }

  // Positions are visited in ascending order, so every list below is sorted.
  std::string code;
  tables->sound_ids.reserve(list.size() / 4);
  for (std::uint32_t at = 0; at < prepared.size(); ++at) {
    auto& entry = prepared[at];
    if (!entry.letters) continue;
    code = sound_code(list[at].key);
    const auto [id, added] = tables->sound_ids.try_emplace(code, static_cast<std::uint32_t>(tables->by_sound.size()));
    if (added) tables->by_sound.emplace_back();
    entry.sound = id->second;
    tables->by_sound[entry.sound].push_back(at);
  }
  auto& offsets = tables->gram_offsets;
  offsets.assign(kGramCount + 1, 0);
  for (const auto& candidate : list) {
    const auto& key = candidate.key;
    for (std::size_t g = 0; g + 3 <= key.size(); ++g) ++offsets[trigram(key, g) + 1];
  }
  for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
  tables->gram_entries.resize(offsets.back());
  std::vector<std::uint32_t> gram_fill(offsets.begin(), offsets.end() - 1);
  for (std::uint32_t at = 0; at < list.size(); ++at) {
    const auto& key = list[at].key;
    for (std::size_t g = 0; g + 3 <= key.size(); ++g) tables->gram_entries[gram_fill[trigram(key, g)]++] = at;
  }
  tables_ = std::move(tables);
}

CorrectionIndex::~CorrectionIndex() = default;
CorrectionIndex::CorrectionIndex(CorrectionIndex&&) noexcept = default;
CorrectionIndex& CorrectionIndex::operator=(CorrectionIndex&&) noexcept = default;

namespace {

// Scores custom-word candidates against window keys. Scoring every candidate
// for every window would cost (words × 3 × candidates) distance checks, so
// the candidates are indexed: a candidate can only be accepted with the
// sound-code bonus (found through its sound code) or with a distance below
// threshold × length, which leaves it sharing enough three-letter groups
// with the window (found through the groups). Every candidate either index
// yields is scored exactly as the rule says. One corrector per correction:
// it holds the counts of its current window; the index is shared.
class Corrector {
 public:
  Corrector(const CorrectionIndex::Tables& tables, double threshold)
      : tables_(tables), threshold_(threshold), hits_(tables.prepared.size(), 0) {}

  // The best custom word for a window of `size` words with key `key`.
  Choice choose(std::string_view key, std::size_t size) {
    Choice choice;
    if (!(threshold_ > 0.0) || tables_.prepared.empty()) return choice;  // no score is below the threshold
    Window window{key, size, ascii_letters(key), kNoSound, histogram_of(key)};
    if (window.letters) {
      const auto found = tables_.sound_ids.find(sound_code(key));
      if (found != tables_.sound_ids.end()) window.sound = found->second;
    }
    if (window.sound != kNoSound) {
      for (auto index : tables_.by_sound[window.sound]) score(window, index, choice);
    }

    // Lengths close enough to compare form one range; per length, either
    // the three-letter groups can rule candidates out, or all are scored.
    const auto& length_start = tables_.length_start;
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
      for (auto index = length_start[b]; index < length_start[b + 1]; ++index) score(window, index, choice);
    }
    if (filter && a >= 3) {
      const std::uint32_t first = length_start[shortest];
      const std::uint32_t last = length_start[longest + 1];
      for (std::size_t at = 0; at + 3 <= a; ++at) {
        const std::uint32_t gram = trigram(key, at);
        const auto* begin = tables_.gram_entries.data() + tables_.gram_offsets[gram];
        const auto* end = tables_.gram_entries.data() + tables_.gram_offsets[gram + 1];
        for (const auto* e = std::lower_bound(begin, end, first); e != end && *e < last; ++e) {
          if (hits_[*e]++ == 0) touched_.push_back(*e);
        }
      }
      for (auto index : touched_) {
        const long want = needed[tables_.prepared[index].length];
        if (want > 0 && hits_[index] >= static_cast<std::uint32_t>(want)) score(window, index, choice);
        hits_[index] = 0;
      }
      touched_.clear();
    }
    return choice;
  }

 private:
  // Three-letter groups two keys must share (counted with repeats) when
  // their distance is low enough to be accepted without the sound bonus: an
  // edit destroys at most three groups. Zero or less: no filter possible.
  long trigrams_needed(std::size_t a, std::size_t b) const {
    const auto m = static_cast<double>(std::max(a, b));
    const auto most_edits = static_cast<long>(std::floor(std::min(threshold_ * m + 1e-7, m)));
    return static_cast<long>(std::max(a, b)) - 2 - 3 * most_edits;
  }

  void score(const Window& window, std::uint32_t index, Choice& choice) const {
    const auto& prepared = tables_.prepared[index];
    const Candidate& candidate = tables_.candidates[index];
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

  const CorrectionIndex::Tables& tables_;
  double threshold_;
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
  return correct_custom_words(std::move(body), custom_words, CorrectionIndex(custom_word_candidates(custom_words)),
                              known_words, threshold);
}

std::string correct_custom_words(std::string body, const std::vector<std::string>& custom_words,
                                 const CorrectionIndex& index, const WordSet& known_words, double threshold) {
  const BodyWords words(body, text::match_key);
  // The key of every window that may be corrected (empty: never looked at),
  // by start word and window size.
  std::vector<std::array<std::string, kMaxWindowWords>> keys(words.words.size());
  bool asked = false;
  for (std::size_t i = 0; i < words.words.size(); ++i) {
    for (std::size_t size = 1; size <= kMaxWindowWords; ++size) {
      if (words.words.size() - i < size || !words.joinable(i, i + size)) continue;
      std::string key;
      for (std::size_t k = i; k < i + size; ++k) key += words.forms[k];
      if (key.empty() || key.size() > kMaxWindowKey || !ascii_alnum(key) || known_words.contains(key)) continue;
      asked = true;
      keys[i][size - 1] = std::move(key);
    }
  }
  if (!asked) return join_words(std::vector<std::string>(words.words.begin(), words.words.end()));
  Corrector corrector(index.tables(), threshold);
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
