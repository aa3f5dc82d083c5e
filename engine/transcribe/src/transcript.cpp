#include "engine/transcribe/src/transcript.hpp"

#include <cctype>

namespace parlavo::transcribe_engine {
namespace {

void close_segment(Transcript& out, std::vector<std::string>& words, float probability_sum) {
  if (words.empty()) return;
  auto& segment = out.segments.back();
  segment.text = sentence(words, true);
  segment.confidence = probability_sum / static_cast<float>(words.size());
  words.clear();
}

}  // namespace

std::string written_word(std::string_view unit) {
  std::string word(unit);
  if (auto open = word.find('('); open != std::string::npos && open > 0 && word.back() == ')') word.erase(open);
  if (word == "i" || word.starts_with("i'")) word[0] = 'I';
  return word;
}

std::string sentence(const std::vector<std::string>& words, bool complete) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (text.empty()) return text;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (complete) text += '.';
  return text;
}

std::vector<std::string> spoken_words(const std::vector<DecodedUnit>& units) {
  std::vector<std::string> words;
  for (const auto& unit : units)
    if (!is_filler(unit.text)) words.push_back(written_word(unit.text));
  return words;
}

Transcript build_transcript(const std::vector<DecodedUnit>& units, const TranscriptOptions& options) {
  Transcript out;
  std::vector<std::string> pending_words;
  float probability_sum = 0.0F;
  std::int32_t last_word_end = -1;
  auto ms = [&](std::int32_t frame) { return options.offset_ms + std::int64_t{frame} * options.frame_ms; };

  for (const auto& unit : units) {
    Token token;
    token.text = unit.text;
    token.id = static_cast<std::uint32_t>(out.tokens.size());
    token.probability = unit.probability;
    token.start_ms = ms(unit.start_frame);
    token.end_ms = ms(unit.end_frame + 1);
    if (!is_filler(unit.text)) {
      const bool pause = last_word_end >= 0 && (unit.start_frame - last_word_end - 1) * options.frame_ms >= options.pause_ms;
      if (out.segments.empty() || (pause && !options.single_segment)) {
        close_segment(out, pending_words, probability_sum);
        probability_sum = 0.0F;
        Segment segment;
        segment.start_ms = token.start_ms;
        segment.first_word = static_cast<std::int32_t>(out.words.size());
        out.segments.push_back(std::move(segment));
      }
      auto& segment = out.segments.back();
      Word word{written_word(unit.text), token.start_ms, token.end_ms, unit.probability,
                static_cast<std::int32_t>(out.tokens.size()), static_cast<std::uint32_t>(out.segments.size() - 1)};
      segment.end_ms = word.end_ms;
      ++segment.n_words;
      pending_words.push_back(word.text);
      probability_sum += unit.probability;
      token.word = static_cast<std::int32_t>(out.words.size());
      out.words.push_back(std::move(word));
      last_word_end = unit.end_frame;
    }
    token.segment = out.segments.empty() ? 0 : static_cast<std::int32_t>(out.segments.size() - 1);
    out.tokens.push_back(std::move(token));
  }
  close_segment(out, pending_words, probability_sum);
  for (const auto& segment : out.segments) {
    if (!out.text.empty()) out.text += ' ';
    out.text += segment.text;
  }
  return out;
}

}  // namespace parlavo::transcribe_engine
