/*
 * Checks two things: the search for a phrase repeated back to back, and the decision to hold a
 * text back because of silence, an impossible speaking rate or such a repetition. The search is
 * tested on written examples and against a plain exhaustive search on random word sequences. The
 * hold-back tests build capture records by hand and compare the reason together with its figures.
 */
#include "pipeline/hallucination.hpp"

#include <gtest/gtest.h>

#include <random>

namespace parlavo::pipeline {
namespace {

using namespace std::chrono_literals;
using hallucination::find_repetition;
using hallucination::hold_back_check;
using hallucination::RepeatedPhrase;

std::string repeat(const std::string& phrase, int times, const std::string& separator = " ") {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i ? separator : "") + phrase;
  return text;
}

TEST(Repetition, FindsTheShortestThenEarliestPhrase) {
  const std::string six = "one two three four five six";
  const std::string seven = "alpha beta gamma delta epsilon zeta eta";
  // The smallest hit: six words three times, 18 tokens in all. Cutting the last word off leaves 17
  // and no hit.
  EXPECT_EQ(find_repetition(repeat(six, 3)), (RepeatedPhrase{6, 3}));
  EXPECT_EQ(find_repetition(repeat(six, 3).substr(0, repeat(six, 3).rfind(' '))), std::nullopt);  // 17 tokens
  EXPECT_EQ(find_repetition(repeat(six, 4)), (RepeatedPhrase{6, 4}));
  // The seven-word phrase comes first in the text, but the shorter one wins.
  EXPECT_EQ(find_repetition(repeat(seven, 3) + " x " + repeat(six, 3)), (RepeatedPhrase{6, 3}));
  // Case and punctuation do not count, so the opening words are the first of three copies.
  EXPECT_EQ(find_repetition("Hello, world! One two three four " + repeat("hello world one two three four", 2)),
            (RepeatedPhrase{6, 3}));
  // Three copies in all, but "seven" stands between the second and the third; only copies in
  // direct succession count.
  EXPECT_EQ(find_repetition(repeat(six, 2) + " seven " + six), std::nullopt);
  EXPECT_EQ(find_repetition(repeat("Grüße aus Köln an alle hier", 3, ". ")), (RepeatedPhrase{6, 3}));
}

// The search as the rule states it: every length and start, window by window.
std::optional<RepeatedPhrase> reference_repetition(const std::vector<int>& tokens) {
  const std::size_t n = tokens.size();
  if (n < 18) return std::nullopt;
  // Three copies must fit, so a phrase has at most n / 3 tokens. Trying lengths outside and starts
  // inside makes the first hit the shortest phrase and, among those, the earliest.
  for (std::size_t w = 6; w <= n / 3; ++w) {
    for (std::size_t i = 0; i + 3 * w <= n; ++i) {
      std::size_t k = 1;
      // Counts the copies that follow the window at i without a gap and stops at the first that
      // differs.
      for (std::size_t next = i + w; next + w <= n; next += w) {
        if (!std::equal(tokens.begin() + i, tokens.begin() + i + w, tokens.begin() + next)) break;
        ++k;
      }
      if (k >= 3) return RepeatedPhrase{w, k};
    }
  }
  return std::nullopt;
}

TEST(Repetition, AgreesWithTheExhaustiveSearch) {
  // A fixed seed gives the same 2000 sequences on each run. They have 10 to 89 tokens from at most
  // four different words, so chance repeats are frequent.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<int> tokens;
    const std::size_t length = 10 + random() % 80;
    const int alphabet = 1 + static_cast<int>(random() % 4);
    while (tokens.size() < length) {
      if (random() % 4 == 0 && tokens.size() >= 6) {  // copy an earlier stretch to make repeats likely
        const std::size_t w = 6 + random() % 8;
        const std::size_t from = tokens.size() >= w ? tokens.size() - w : 0;
        // Repeats the last w tokens. With fewer than w present the loop reads on into what it has
        // just added: with 6 tokens and w = 8, positions 6 and 7 are copies made by this same
        // loop.
        for (std::size_t i = from; i < from + w && i < tokens.size() && tokens.size() < length; ++i) {
          tokens.push_back(tokens[i]);
        }
      } else {
        tokens.push_back(static_cast<int>(random() % static_cast<unsigned>(alphabet)));
      }
    }
    std::string text;
    // One word per token, so the positions and counts of both searches can be compared directly.
    for (int token : tokens) text += "w" + std::to_string(token) + " ";
    SCOPED_TRACE(text);
    EXPECT_EQ(find_repetition(text), reference_repetition(tokens));
  }
}

// Sets the three measured values the hold-back tests vary; the other fields keep their defaults.
CaptureIntegrity capture(std::chrono::nanoseconds captured, std::optional<std::chrono::nanoseconds> wall,
                         float voiced) {
  CaptureIntegrity integrity;
  integrity.captured = captured;
  integrity.wall = wall;
  integrity.voiced_fraction = voiced;
  return integrity;
}

TEST(HoldBack, ShortTextsAlwaysPass) {
  const std::string seventy_nine(79, 'a');
  // 82 characters with the white space, 79 without: too short to be held back, even with nothing
  // voiced.
  EXPECT_EQ(hold_back_check("  " + seventy_nine + "\n", capture(0s, 1s, 0.0F)), std::nullopt);
  // 80 characters, a third of them two-byte letters, are 80 characters.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += i % 3 ? "a" : "ü";
  EXPECT_TRUE(hold_back_check(eighty, capture(0s, 1s, 0.0F)));
}

TEST(HoldBack, SilenceComesBeforeRateAndRepetition) {
  const std::string text(100, 'a');
  // 100 characters in one second would be too fast as well, but silence is the reason reported.
  EXPECT_EQ(hold_back_check(text, capture(1s, 1s, 0.01F)),
            (hallucination::HoldBackReason{hallucination::Silence{100, 0.01F}}));
}

TEST(HoldBack, RateUsesTheWallLengthElseTheCapturedLength) {
  const std::string text(100, 'a');
  // The wall length decides: 100 characters over 2 s are 50 per second, while the captured 10 s
  // would give a harmless 10.
  EXPECT_EQ(hold_back_check(text, capture(10s, 2s, 0.5F)),
            (hallucination::HoldBackReason{hallucination::Rate{100, 2.0F, 50.0F}}));
  EXPECT_EQ(hold_back_check(text, capture(2s, std::nullopt, 0.5F)),
            (hallucination::HoldBackReason{hallucination::Rate{100, 2.0F, 50.0F}}));
  EXPECT_EQ(hold_back_check(text, capture(10s, 0s, 0.5F)), std::nullopt);  // no length to rate over
  EXPECT_EQ(hold_back_check(text, capture(3s, 3s, 0.5F)), std::nullopt);   // 33.3 per second
}

TEST(HoldBack, RepetitionOfTheTrimmedText) {
  const std::string text = "  " + repeat("we will meet again next week", 4) + "  ";
  const auto reason = hold_back_check(text, capture(30s, 30s, 0.8F));
  ASSERT_TRUE(reason);
  // Four times 28 characters and three spaces are 115, without the outer spaces. At 30 s and 0.8
  // voiced, neither silence nor rate applies, so the repetition is reached.
  EXPECT_EQ(*reason, (hallucination::HoldBackReason{hallucination::Repetition{115, 6, 4}}));
}

}  // namespace
}  // namespace parlavo::pipeline
