/*
 * Compares a dictated text with the field before and after the user changed it, and derives word
 * pairs worth learning. diff splits the three texts into words, finds where the dictation now lies
 * with locate_dictation, strips what is equal at both ends and cuts the rest into hunks along
 * align_words. One-to-one hunks become candidates that pair_of filters; other hunks only count
 * towards the limit beyond which the change is a rewrite.
 */
#include "delivery/correction/correction_diff.hpp"

#include <algorithm>
#include <cstdint>

#include "text/correction_words.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::delivery::correction_learning {

namespace rules = text::correction_learning;

namespace {

std::vector<char32_t> chars(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(text::decode_next(text, pos));
  return out;
}

bool any_of_chars(std::string_view text, bool (*test)(char32_t)) {
  auto c = chars(text);
  return std::any_of(c.begin(), c.end(), test);
}

// Whole-word, case-insensitive occurrence of `word` in `text`: a match counts
// when the characters around it are not alphanumeric.
bool occurs_as_whole_word(std::string_view text, std::string_view word) {
  const auto w = chars(text::to_lower(text::trim(word)));
  // An empty word would match at every position.
  if (w.empty()) return false;
  const auto t = chars(text::to_lower(text));
  for (std::size_t i = 0; i + w.size() <= t.size(); ++i) {
    if (!std::equal(w.begin(), w.end(), t.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    // Looking for "art" in "party art", the match at 1 fails because "p" stands before it, and the
    // one at 6 counts.
    const bool open_before = i == 0 || !text::is_alphanumeric(t[i - 1]);
    const bool open_after = i + w.size() == t.size() || !text::is_alphanumeric(t[i + w.size()]);
    if (open_before && open_after) return true;
  }
  return false;
}

std::size_t common_prefix(const Words& a, const Words& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Common suffix of a and b that stays clear of their first `prefix` words.
std::size_t common_suffix(const Words& a, const Words& b, std::size_t prefix) {
  // The prefix must not exceed either length, or the subtractions wrap around. For "the the" and
  // "the" the prefix is 1, which leaves no word of the second for the suffix, so no word is
  // counted twice.
  std::size_t n = 0;
  while (n < a.size() - prefix && n < b.size() - prefix && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

Words slice(const Words& words, std::size_t begin, std::size_t end) {
  return Words(words.begin() + static_cast<std::ptrdiff_t>(begin), words.begin() + static_cast<std::ptrdiff_t>(end));
}

// The first run of `baseline` equal to `dictated` that overlaps the changed
// middle (between the common prefix and suffix), or else the first run.
std::optional<std::size_t> dictation_in_baseline(const Words& baseline, const Words& dictated, std::size_t prefix,
                                                 std::size_t suffix) {
  std::optional<std::size_t> first;
  for (std::size_t j = 0; j + dictated.size() <= baseline.size(); ++j) {
    if (!std::equal(dictated.begin(), dictated.end(), baseline.begin() + static_cast<std::ptrdiff_t>(j))) continue;
    // For the baseline "yes we can yes", now "yes we can yep", the prefix is 3 and the suffix 0. A
    // dictated "yes" at 0 ends before the change, so the one at 3 is returned.
    if (j < baseline.size() - suffix && j + dictated.size() > prefix) return j;
    if (!first) first = j;
  }
  return first;
}

struct Hunk {
  Words dictated;
  Words field;
};

// Collects the words between neighbouring matches. "send it too bob" against "send it to bob"
// matches at 0, 1 and 3 and gives one hunk, "too" and "to". The last cut picks up what follows the
// final match.
std::vector<Hunk> hunks_of(const Words& dictated, const Words& field) {
  std::vector<Hunk> out;
  std::size_t i0 = 0;
  std::size_t j0 = 0;
  auto cut = [&](std::size_t i, std::size_t j) {
    if (i > i0 || j > j0) out.push_back({slice(dictated, i0, i), slice(field, j0, j)});
  };
  for (auto [i, j] : align_words(dictated, field)) {
    cut(i, j);
    i0 = i + 1;
    j0 = j + 1;
  }
  cut(dictated.size(), field.size());
  return out;
}

// Whether the candidate (dictated word x, field word y) is worth learning.
std::optional<WordPair> pair_of(std::string_view x, std::string_view y, std::string_view dictated) {
  const std::string_view a = rules::trim_to_word(x);
  const std::string_view b = rules::trim_to_word(y);
  if (a == b) return std::nullopt;
  const std::size_t a_chars = text::char_count(a);
  const std::size_t b_chars = text::char_count(b);
  // The dictated word needs 2 to 40 characters, while its replacement may be a single one.
  if (a_chars < 2 || a_chars > 40 || b_chars < 1 || b_chars > 40) return std::nullopt;
  if (!any_of_chars(a, rules::is_letter) || !any_of_chars(b, rules::is_word_alphanumeric)) return std::nullopt;
  if (rules::only_adds_punctuation(a, b)) return std::nullopt;
  if (rules::has_glued_punctuation(b) && !rules::has_glued_punctuation(a)) return std::nullopt;
  if (!rules::is_plausible_correction(a, b)) return std::nullopt;
  if (!occurs_as_whole_word(dictated, a)) return std::nullopt;
  return WordPair{std::string(a), std::string(b)};
}

}  // namespace

const char* to_text(CorrectionExtent extent) {
  switch (extent) {
    case CorrectionExtent::None:
      return "none";
    case CorrectionExtent::Words:
      return "words";
    case CorrectionExtent::Rewrite:
      return "rewrite";
  }
  return "none";
}

Words words_of(std::string_view text) { return text::split_white_space(text); }

std::size_t count_sequence(const Words& haystack, const Words& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return 0;
  std::size_t count = 0;
  // Overlapping runs count separately: "a a" occurs twice in "a a a".
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(i))) ++count;
  }
  return count;
}

// Finds a longest common subsequence of words; the pairs of indices rise strictly on both sides,
// which hunks_of relies on.
std::vector<std::pair<std::size_t, std::size_t>> align_words(const Words& x, const Words& y) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t a = x.size();
  const std::size_t b = y.size();
  if (a == 0 || b == 0) return out;
  // Time and memory grow with the product of both lengths, so locate_dictation checks
  // kMaxAlignedWords before the first alignment, and diff aligns only parts of those words later.
  std::vector<std::uint32_t> table((a + 1) * (b + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (b + 1) + j]; };
  for (std::size_t i = a; i-- > 0;) {
    for (std::size_t j = b; j-- > 0;) {
      // Each cell holds the longest match of x from i and y from j, so the table is filled from
      // the end and can be walked from the front.
      at(i, j) = x[i] == y[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a && j < b) {
    if (x[i] == y[j]) {
      out.emplace_back(i++, j++);
    } else if (at(i, j + 1) >= at(i + 1, j)) {
      ++j;
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<LocatedDictation> locate_dictation(const Words& baseline, const Words& now, const Words& dictated) {
  const std::size_t prefix = common_prefix(baseline, now);
  const std::size_t suffix = common_suffix(baseline, now, prefix);
  std::size_t start = 0;
  std::size_t end = now.size();
  if (!dictated.empty() && dictated.size() <= baseline.size()) {
    if (auto j = dictation_in_baseline(baseline, dictated, prefix, suffix)) {
      // Up to the prefix both texts have the same positions, so a later start is pulled back to
      // where the change begins.
      start = std::min(*j, prefix);
      // The old end moved by the change in length. Signed, because a shortened field can make it
      // negative: 0 + 1 + 2 - 10 is -7.
      const auto shifted = static_cast<std::int64_t>(*j + dictated.size() + now.size()) -
                           static_cast<std::int64_t>(baseline.size());
      // The window also covers the whole changed middle. With baseline "hi send it too bob", now
      // "hi send it to bob" and dictated "send it too", it runs from 1 to 4.
      const auto tail = std::max<std::int64_t>(static_cast<std::int64_t>(now.size() - suffix), shifted);
      end = std::min(now.size(), static_cast<std::size_t>(std::max<std::int64_t>(tail, 0)));
    }
  }
  if (dictated.size() > kMaxAlignedWords || end - start > kMaxAlignedWords) return std::nullopt;
  const auto matched = align_words(dictated, slice(now, start, end));
  if (matched.empty()) return std::nullopt;
  const auto [first_d, first_n] = matched.front();
  const auto [last_d, last_n] = matched.back();
  LocatedDictation located;
  // Widens the matched span by the dictated words before the first match and after the last, since
  // those may be the changed ones. In the example above the last match is 1 and 1, so the end is 1
  // + (1 + 3 - 1) = 4.
  located.start = first_n >= first_d ? start + (first_n - first_d) : start;
  located.end = start + std::min(end - start, last_n + dictated.size() - last_d);
  located.matched = matched.size();
  return located;
}

CorrectionDiff diff(std::string_view dictated, std::string_view baseline, std::string_view now) {
  const Words wd = words_of(dictated);
  if (wd.empty()) return {};
  const Words wb = words_of(baseline);
  const Words wn = words_of(now);
  // The dictation survives if it occurs as often as before, so edits elsewhere in the field are
  // ignored. The minimum of 1 keeps 0 >= 0 from ending here when the baseline lacks it.
  if (count_sequence(wn, wd) >= std::max<std::size_t>(count_sequence(wb, wd), 1)) return {};
  const auto located = locate_dictation(wb, wn, wd);
  if (!located) return {{}, CorrectionExtent::Rewrite};

  const Words region = slice(wn, located->start, std::max(located->start, located->end));
  const std::size_t v = common_prefix(wd, region);
  const std::size_t u = common_suffix(wd, region, v);
  const Words dm = slice(wd, v, wd.size() - u);
  const Words rm = slice(region, v, region.size() - u);
  if (dm.empty() && rm.empty()) return {};

  std::vector<std::pair<std::string_view, std::string_view>> candidates;
  std::size_t loose = 0;
  for (const auto& hunk : hunks_of(dm, rm)) {
    if (hunk.dictated.size() == 1 && hunk.field.size() == 1) {
      const auto x = hunk.dictated.front();
      const auto y = hunk.field.front();
      if (!rules::only_adds_punctuation(rules::trim_to_word(x), rules::trim_to_word(y))) candidates.emplace_back(x, y);
    } else {
      // Counts both sides, so two words replaced by one add 3.
      loose += hunk.dictated.size() + hunk.field.size();
    }
  }
  if (candidates.empty() && loose == 0) return {};
  // Checked before pair_of filters, so candidates it would reject count as well.
  if (candidates.size() > kMaxChangedWords || loose > kMaxChangedWords) return {{}, CorrectionExtent::Rewrite};

  // The extent stays Words even when pair_of rejects every candidate; a repeated pair is kept
  // once.
  CorrectionDiff result{{}, CorrectionExtent::Words};
  for (const auto& [x, y] : candidates) {
    auto pair = pair_of(x, y, dictated);
    if (pair && std::find(result.pairs.begin(), result.pairs.end(), *pair) == result.pairs.end())
      result.pairs.push_back(std::move(*pair));
  }
  return result;
}

}  // namespace parlavo::delivery::correction_learning
