#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transcribe/src/decoder.hpp"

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

struct TranscriptOptions {
  std::int32_t frame_ms = 10;
  std::int64_t offset_ms = 0;  // where the decoded audio starts
  bool single_segment = false;
  std::int32_t pause_ms = 600;  // a pause this long starts a new segment
};

// Turns the back end's hypothesis into sentences: a pause starts a new
// segment, each segment reads as a sentence (capital first letter, full
// stop), alternative-pronunciation marks are dropped and the pronoun "i" is
// written "I". Non-speech units appear only as tokens.
Transcript build_transcript(const std::vector<DecodedUnit>& units, const TranscriptOptions& options);

// A word as it is written: "was(2)" -> "was", "i'm" -> "I'm".
std::string written_word(std::string_view unit);

// Words joined as a sentence; `complete` adds the closing full stop.
std::string sentence(const std::vector<std::string>& words, bool complete);

// The words of a hypothesis, fillers left out, as they are written.
std::vector<std::string> spoken_words(const std::vector<DecodedUnit>& units);

}  // namespace parlavo::transcribe_engine
