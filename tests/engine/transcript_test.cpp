/*
 * Checks how token ids become text, and how decoded pieces of audio become a transcript of
 * segments, words and tokens with times. One vocabulary of fourteen pieces serves all tests, so
 * the ids in the tables can be read against it. Spans are given in samples and results in
 * milliseconds, at 16 samples to the millisecond.
 */
#include <gtest/gtest.h>

#include "engine/transcribe/src/transcript.hpp"
#include "engine/transcribe/src/vocabulary.hpp"

namespace parlavo::transcribe_engine {
namespace {

// Ids: 0 <unk>, 1 <s>, 2 </s>, 3 <0x0A>, 4 <0xC3>, 5 <0xA9>, then words.
Vocabulary vocabulary() {
  // The bytes E2 96 81 are U+2581, which stands for a blank before the piece. Ids 10 to 13 lack it
  // and so continue the word before them: 9 to 13 read "ill-disposed." as one word.
  return Vocabulary({"<unk>", "<s>", "</s>", "<0x0A>", "<0xC3>", "<0xA9>", "\xE2\x96\x81He", "\xE2\x96\x81was", "\u2581caf",
                     "\xE2\x96\x81ill", "-", "dis", "posed", "."},
                    1, 2);
}

std::vector<DecodedToken> tokens(std::initializer_list<std::uint32_t> ids) {
  std::vector<DecodedToken> out;
  // Each token gets the same probability, so a segment's confidence is 0.5 however many tokens it
  // averages.
  for (auto id : ids) out.push_back({id, 0.5F});
  return out;
}

TEST(Vocabulary, PiecesBecomeText) {
  const auto v = vocabulary();
  struct Case {
    std::vector<std::uint32_t> ids;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {{6, 7}, "He was"},                      // the leading blank is dropped
           {{8, 4, 5}, "caf\xC3\xA9"},               // byte pieces join into one character
           {{6, 3, 7}, "He\n was"},                  // a byte piece may be a control character
           {{0, 1, 6, 2}, "He"},                     // control pieces print nothing
           {{6, 32000, 32767, 99, 7}, "He was"},     // nor ids outside the vocabulary
           {{8, 4}, "caf\xEF\xBF\xBD"},                 // a character cut short reads as U+FFFD
           {{8, 5, 4, 7}, "caf\xEF\xBF\xBD\xEF\xBF\xBD was"},  // as do stray bytes
       }) {
    EXPECT_EQ(v.text_of(c.ids), c.text);
  }
  // An id past the end gives empty text instead of failing, as the decoder may pick ids the
  // vocabulary does not have.
  EXPECT_EQ(v.piece(32001), "");
  EXPECT_EQ(v.printed(32001), "");
}

TEST(Transcript, WordsAndTokenTimesAreSharedOutByCharacters) {
  // " He was ill-disposed." over one second: 21 characters.
  auto t = build_transcript({{{16000, 32000}, tokens({1, 6, 7, 9, 10, 11, 12, 13})}}, vocabulary(), false);
  EXPECT_EQ(t.text, "He was ill-disposed.");
  ASSERT_EQ(t.segments.size(), 1U);
  EXPECT_EQ(t.segments[0].start_ms, 1000);
  EXPECT_EQ(t.segments[0].end_ms, 2000);
  EXPECT_EQ(t.segments[0].n_words, 3);
  EXPECT_FLOAT_EQ(t.segments[0].confidence, 0.5F);

  ASSERT_EQ(t.words.size(), 3U);
  EXPECT_EQ(t.words[2].text, "ill-disposed.");
  EXPECT_EQ(t.words[0].start_ms, 1000);
  // " He" is 3 of the 21 characters, blank included: 3000 / 21 is 142 in whole numbers, so the
  // word ends at 1142 ms.
  EXPECT_EQ(t.words[0].end_ms, 1000 + 1000 * 3 / 21);
  EXPECT_EQ(t.words[1].start_ms, t.words[0].end_ms);
  EXPECT_EQ(t.words[2].end_ms, 2000);
  // Tokens are counted with the start token: 0 is <s>, 1 "He", 2 "was", and 3 "ill" opens the
  // third word.
  EXPECT_EQ(t.words[2].first_token, 3);

  ASSERT_EQ(t.tokens.size(), 8U);
  EXPECT_EQ(t.tokens[0].text, "<s>");
  EXPECT_EQ(t.tokens[0].word, -1) << "the start token belongs to no word";
  // A token that prints nothing has no characters and so takes no time.
  EXPECT_EQ(t.tokens[0].start_ms, t.tokens[0].end_ms);
  EXPECT_EQ(t.tokens[5].word, 2);
  EXPECT_EQ(t.tokens[7].text, ".");
}

TEST(Transcript, PiecesMakeSegmentsUnlessOneIsAsked) {
  const std::vector<DecodedPiece> pieces{
      {{0, 16000}, tokens({6, 7})},
      {{16000, 32000}, tokens({0})},  // nothing printed: no segment
      {{32000, 48000}, tokens({9, 13})},
  };
  auto several = build_transcript(pieces, vocabulary(), false);
  EXPECT_EQ(several.text, "He was ill.");
  ASSERT_EQ(several.segments.size(), 2U);
  EXPECT_EQ(several.segments[1].text, "ill.");
  // The silent middle piece makes no segment but keeps its time: the next one starts at sample
  // 32000, which is 2000 ms.
  EXPECT_EQ(several.segments[1].start_ms, 2000);
  // Word indices run through the whole transcript and do not restart with each segment.
  EXPECT_EQ(several.segments[1].first_word, 2);
  EXPECT_EQ(several.words[2].segment, 1U);

  auto one = build_transcript(pieces, vocabulary(), true);
  ASSERT_EQ(one.segments.size(), 1U);
  EXPECT_EQ(one.segments[0].text, "He was ill.");
  // The single segment runs to the end of the last piece, 48000 samples or 3000 ms.
  EXPECT_EQ(one.segments[0].end_ms, 3000);
  EXPECT_EQ(one.segments[0].n_words, 3);

  EXPECT_TRUE(build_transcript({{{0, 16000}, {}}}, vocabulary(), false).segments.empty());
  auto cut = build_transcript({{{0, 16000}, tokens({6, 8, 4})}}, vocabulary(), false);
  // The byte piece has no blank mark, so it joins "caf" and does not make a third word.
  ASSERT_EQ(cut.words.size(), 2U);
  EXPECT_EQ(cut.words[1].text, "caf\xEF\xBF\xBD") << "a word ending in a cut character is still valid text";
}

}  // namespace
}  // namespace parlavo::transcribe_engine
