// The correction of custom words prunes candidates by length buckets, letter
// counts and a bounded edit distance. These tests hold it to a plain
// transcription of the rule that scores every candidate in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "pipeline/cleanup_steps.hpp"
#include "pipeline/text_forms.hpp"
#include "support.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace {

TEST(WordCorrection, SoundCodesKeepEveryDigit) {
  // Codes are neither padded nor cut to four characters. In "ashcraft" the h does not part s from
  // c, so both give one 2; in "tymczak" the vowel does part z from k, giving 2 twice. The f of
  // "pfister" still counts after p.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"robert", "r163"},   {"rupert", "r163"}, {"ashcraft", "a2613"}, {"tymczak", "t522"},
      {"pfister", "p1236"}, {"mike", "m2"},     {"mick", "m2"},        {"bob", "b1"},
  };
  for (const auto& [key, code] : cases) EXPECT_EQ(cleanup::sound_code(key), code) << key;
}

TEST(WordCorrection, LevenshteinCountsEveryEdit) {
  EXPECT_EQ(cleanup::levenshtein("kitten", "sitting"), 3U);
  EXPECT_EQ(cleanup::levenshtein("", "abc"), 3U);
  // Dropping the f and appending an n makes two edits, where comparing position by position would
  // find four differences.
  EXPECT_EQ(cleanup::levenshtein("flaw", "lawn"), 2U);
  EXPECT_EQ(cleanup::levenshtein("same", "same"), 0U);
}

TEST(WordCorrection, CandidatesAreAsciiKeysWithTheAmpersandSpelledOut) {
  // "AT&T" yields two keys that point back to the same list entry, while "Müller" yields none
  // because its key is not ASCII: 2 + 0 + 1 + 1 + 1 makes five.
  const auto candidates = cleanup::custom_word_candidates({"AT&T", "Müller", "Visual Studio Code", "&", "C3PO"});
  ASSERT_EQ(candidates.size(), 5U);
  EXPECT_EQ(candidates[0].key, "att");
  EXPECT_EQ(candidates[1].key, "atandt");
  EXPECT_EQ(candidates[1].word, 0U);
  EXPECT_EQ(candidates[2].key, "visualstudiocode");
  EXPECT_EQ(candidates[2].words, 3U);
  EXPECT_EQ(candidates[3].key, "and");  // "&" alone has an empty first key
  EXPECT_EQ(candidates[4].key, "c3po");
}

// The rule as written: every candidate scored in full, in list order.
std::string reference_correction(const std::string& body, const std::vector<std::string>& custom_words,
                                 double threshold) {
  const auto candidates = cleanup::custom_word_candidates(custom_words);
  const auto words = parlavo::text::split_white_space(body);
  auto ascii_alnum = [](const std::string& key) {
    return std::ranges::all_of(key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  };
  auto letters = [](const std::string& key) {
    return std::ranges::all_of(key, [](char c) { return c >= 'a' && c <= 'z'; });
  };
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i < words.size()) {
    double best_score = std::numeric_limits<double>::infinity();
    std::size_t best_word = 0;
    std::size_t best_size = 0;
    // Wider windows are tried first, which matters for ties below. The loop ends at 1, so the
    // unsigned counter does not wrap.
    for (std::size_t w = 3; w >= 1; --w) {
      if (words.size() - i < w) continue;
      bool broken = false;
      // Punctuation after any word but the last closes the window: "chat, gpt" is not joined,
      // while "chat gpt," may be.
      for (std::size_t k = i; k + 1 < i + w; ++k) broken |= !text::edge_punctuation(words[k]).trailing.empty();
      if (broken) continue;
      std::string key;
      // Keys are run together without spaces, so the spoken "chat gpt" can match a custom word
      // written "ChatGPT".
      for (std::size_t k = i; k < i + w; ++k) key += text::match_key(words[k]);
      if (key.empty() || key.size() > 50 || !ascii_alnum(key)) continue;
      double window_score = std::numeric_limits<double>::infinity();
      std::size_t window_word = 0;
      for (const auto& candidate : candidates) {
        // An entry of several words is not matched by a window wider than itself; a one-word entry
        // may be spoken as up to three words.
        if (candidate.words >= 2 && candidate.words < w) continue;
        const std::size_t a = key.size();
        const std::size_t b = candidate.key.size();
        const std::size_t d = a > b ? a - b : b - a;
        const std::size_t m = std::max(a, b);
        const auto& shorter = a < b ? key : candidate.key;
        const auto& longer = a < b ? candidate.key : key;
        // A single word that differs from a one-word entry just by one or two characters at the
        // end is left alone: "cats" does not become "cat", nor the reverse.
        if (w == 1 && candidate.words == 1 && (d == 1 || d == 2) && longer.starts_with(shorter)) continue;
        // The lengths may differ by a quarter of the longer key, but by at least 2: up to 2 for 8
        // characters, up to 3 for 12.
        if (static_cast<double>(d) > std::max(0.25 * static_cast<double>(m), 2.0)) continue;
        // Edits are taken as a share of the longer key, which is not empty here since an empty
        // spoken key was skipped above. "kitten" against "sitting" scores 3 / 7, about 0.43.
        double score = static_cast<double>(cleanup::levenshtein(key, candidate.key)) / static_cast<double>(m);
        const double cap = candidate.words == 1 ? 0.5 : 0.3;
        // Keys that sound alike get a lower score, provided they hold letters alone and are
        // already close. "rupert" against "robert" has 2 edits in 6, or 0.33; both code to r163,
        // so the score falls to 0.1 and passes even a threshold of 0.18.
        if (score <= cap && letters(key) && letters(candidate.key) &&
            cleanup::sound_code(key) == cleanup::sound_code(candidate.key)) {
          score *= 0.3;
        }
        // Both comparisons are strict: a score equal to the threshold is no match, and of equal
        // candidates the earlier one in the list wins.
        if (score < threshold && score < window_score) {
          window_score = score;
          window_word = candidate.word;
        }
      }
      // Strict again, so on a tie the wider window stays. A window without a match holds infinity
      // and cannot replace the initial infinity, which leaves best_size at 0.
      if (window_score < best_score) {
        best_score = window_score;
        best_word = window_word;
        best_size = w;
      }
    }
    if (best_size == 0) {
      pieces.emplace_back(words[i]);
      ++i;
      continue;
    }
    // Punctuation outside the match survives: the opening marks come from the window's first word
    // and the closing marks from its last.
    const auto first = text::edge_punctuation(words[i]);
    const auto last = text::edge_punctuation(words[i + best_size - 1]);
    // Case: the tests' words are ASCII, so the case rule reduces to this.
    std::string word = custom_words[best_word];
    // Case follows the first spoken word alone, with its punctuation still attached, so "ABC," is
    // not all capitals and just raises the first letter. A lower-case word leaves the entry's own
    // spelling as it is.
    const std::string_view spoken = words[i];
    if (std::ranges::all_of(spoken, [](char c) { return c >= 'A' && c <= 'Z'; })) {
      word = parlavo::text::to_upper(word);
    } else if (spoken.front() >= 'A' && spoken.front() <= 'Z') {
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    pieces.push_back(std::string(first.leading) + word + std::string(last.trailing));
    // The whole window is consumed, so replaced words are not matched a second time.
    i += best_size;
  }
  return cleanup::join_words(pieces);
}

std::string random_word(std::mt19937& random, std::size_t min_length, std::size_t max_length) {
  static constexpr std::string_view kLetters = "aeioulnrstkmbdpgch";
  std::uniform_int_distribution<std::size_t> length(min_length, max_length);
  std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
  std::string word;
  // The length is drawn once, in the loop's initializer; both bounds are inclusive.
  for (std::size_t n = length(random); n > 0; --n) word.push_back(kLetters[letter(random)]);
  return word;
}

// A near copy of `word`: one or two edits.
std::string mutate(std::mt19937& random, std::string word) {
  std::uniform_int_distribution<int> edits(1, 2);
  // The empty check has to come before the draw, because size() - 1 would wrap for an empty word.
  for (int n = edits(random); n > 0 && !word.empty(); --n) {
    std::uniform_int_distribution<std::size_t> at(0, word.size() - 1);
    const std::size_t pos = at(random);
    switch (random() % 3) {
      case 0:
        word[pos] = "aeiou"[random() % 5];
        break;
      case 1:
        word.erase(pos, 1);
        break;
      default:
        // The new letter goes in front of an existing one, so an insertion does not lengthen the
        // word at its end.
        word.insert(pos, 1, "rstln"[random() % 5]);
        break;
    }
  }
  return word;
}

TEST(WordCorrection, AgreesWithTheFullScoringOnRandomDictations) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20240611);
  cleanup::CorrectionIndex kept({});
  std::vector<std::string> kept_words;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> custom_words;
    for (int n = 0; n < 40; ++n) {
      std::string word = random_word(random, 3, 11);
      // About one entry in five has two words, so the multi-word rules are exercised as well.
      if (random() % 5 == 0) word += " " + random_word(random, 2, 6);
      if (random() % 3 == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      custom_words.push_back(word);
    }
    if (round % 10 == 0) {
      // The index and its word list must be replaced together, because candidates refer to entries
      // by position in that list.
      kept = cleanup::CorrectionIndex(cleanup::custom_word_candidates(custom_words));
      kept_words = custom_words;
    }
    std::string body;
    for (int n = 0; n < 30; ++n) {
      // About a third of the draws are near misses of list entries, so corrections do occur; the
      // rest are mostly unrelated. A mutated two-word entry brings its space along and becomes two
      // spoken words.
      std::string word = random() % 3 == 0
                             ? mutate(random, parlavo::text::to_lower(custom_words[random() % custom_words.size()]))
                             : random_word(random, 1, 9);
      if (word.empty()) word = "x";
      if (random() % 6 == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      // Commas close windows at random places, and must reappear after a corrected word.
      if (random() % 7 == 0) word += ",";
      body += (body.empty() ? "" : " ") + word;
    }
    const double threshold = std::array{0.18, 0.3, 0.5, 1.0}[random() % 4];
    SCOPED_TRACE(body);
    EXPECT_EQ(cleanup::correct_custom_words(body, custom_words, {}, threshold),
              reference_correction(body, custom_words, threshold));
    // An index built for an earlier round's dictionary serves every later
    // dictation against it, at any threshold.
    const auto other_threshold = std::array{0.18, 0.3, 0.5, 1.0}[random() % 4];
    EXPECT_EQ(cleanup::correct_custom_words(body, kept_words, kept, {}, other_threshold),
              reference_correction(body, kept_words, other_threshold));
  }
}

}  // namespace
}  // namespace parlavo::pipeline
