#include <gtest/gtest.h>

#include "engine/transcribe/src/transcript.hpp"

namespace parlavo::transcribe_engine {
namespace {

// Frames are 10 ms.
std::vector<DecodedUnit> hypothesis() {
  return {
      {"<s>", 0, 9, 1.0F},        {"he", 10, 20, 0.9F},        {"was(2)", 21, 40, 0.8F},
      {"<sil>", 41, 50, 1.0F},    {"i", 51, 60, 1.0F},         {"[NOISE]", 61, 70, 1.0F},
      {"<sil>", 71, 150, 1.0F},  // 80 frames of pause: a new sentence
      {"i'm", 151, 170, 1.0F},    {"here", 171, 200, 1.0F},    {"</s>", 201, 210, 1.0F},
  };
}

TEST(Transcript, PausesMakeSentencesAndFillersStayTokens) {
  auto t = build_transcript(hypothesis(), {});
  EXPECT_EQ(t.text, "He was I. I'm here.");
  ASSERT_EQ(t.segments.size(), 2U);
  EXPECT_EQ(t.segments[0].text, "He was I.");
  EXPECT_EQ(t.segments[0].start_ms, 100);
  EXPECT_EQ(t.segments[0].end_ms, 610);
  EXPECT_EQ(t.segments[0].n_words, 3);
  EXPECT_EQ(t.segments[1].first_word, 3);
  EXPECT_NEAR(t.segments[0].confidence, (0.9F + 0.8F + 1.0F) / 3.0F, 1e-6);

  ASSERT_EQ(t.words.size(), 5U);
  EXPECT_EQ(t.words[1].text, "was");
  EXPECT_EQ(t.words[3].segment, 1U);
  EXPECT_EQ(t.words[3].start_ms, 1510);

  ASSERT_EQ(t.tokens.size(), hypothesis().size());
  EXPECT_EQ(t.tokens[5].text, "[NOISE]");
  EXPECT_EQ(t.tokens[5].word, -1);
  EXPECT_EQ(t.tokens[7].word, 3);
  EXPECT_EQ(t.words[3].first_token, 7);
}

TEST(Transcript, SingleSegmentAndOffset) {
  auto t = build_transcript(hypothesis(), {.frame_ms = 10, .offset_ms = 5000, .single_segment = true});
  ASSERT_EQ(t.segments.size(), 1U);
  EXPECT_EQ(t.text, "He was I I'm here.");
  EXPECT_EQ(t.segments[0].start_ms, 5100);
}

TEST(Transcript, NothingHeard) {
  auto t = build_transcript({{"<s>", 0, 10, 1.0F}, {"<sil>", 11, 90, 1.0F}, {"</s>", 91, 99, 1.0F}}, {});
  EXPECT_EQ(t.text, "");
  EXPECT_TRUE(t.segments.empty());
  EXPECT_EQ(t.tokens.size(), 3U);
}

TEST(Transcript, WrittenWords) {
  EXPECT_EQ(written_word("was(2)"), "was");
  EXPECT_EQ(written_word("i"), "I");
  EXPECT_EQ(written_word("i'd"), "I'd");
  EXPECT_EQ(written_word("it"), "it");
  EXPECT_EQ(written_word("(paren)"), "(paren)");
  EXPECT_EQ(sentence({"hello", "world"}, false), "Hello world");
  EXPECT_EQ(sentence({}, true), "");
}

}  // namespace
}  // namespace parlavo::transcribe_engine
