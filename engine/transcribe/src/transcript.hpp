#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/transcribe/src/recogniser.hpp"
#include "engine/transcribe/src/segmenter.hpp"
#include "engine/transcribe/src/vocabulary.hpp"

namespace parlavo::transcribe_engine {

struct Segment {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float confidence = 1.0F;
  std::int32_t first_word = 0;
  std::int32_t n_words = 0;
};

struct Word {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float probability = 1.0F;
  std::int32_t first_token = 0;
  std::uint32_t segment = 0;
};

struct Token {
  std::string text;
  std::uint32_t id = 0;
  float probability = 1.0F;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t segment = 0;
  std::int32_t word = -1;
};

struct Transcript {
  std::string text;
  std::vector<Segment> segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
};

// The tokens decoded from one piece of audio.
struct DecodedPiece {
  SampleSpan span;
  std::vector<DecodedToken> tokens;
};

// Segments, words and tokens of decoded pieces. Each piece with text is a
// segment spanning its audio (one segment for all with `single_segment`).
// The recogniser gives no times below a piece, so token times are estimated:
// the piece's time is shared among its tokens in proportion to the
// characters each adds to the text; a word runs from its first token's start
// to its last token's end. A word starts at a token that begins with a
// blank; tokens that print nothing belong to no word.
Transcript build_transcript(const std::vector<DecodedPiece>& pieces, const Vocabulary& vocabulary, bool single_segment);

// The text of decoded tokens, without blanks at either end.
std::string piece_text(const std::vector<DecodedToken>& tokens, const Vocabulary& vocabulary);

}  // namespace parlavo::transcribe_engine
