/*
 * Turns the tokens decoded from stretches of audio into one transcript of segments, words and
 * timed tokens. build_transcript takes the pieces in order, drops those without text, opens or
 * extends a segment, and hands each remaining piece to add_piece, which appends to the shared word
 * and token lists. Words and tokens refer to each other and to segments by index, so entries may
 * be appended but not reordered. Confidence, word counts and the full text are filled in last,
 * once the lists are complete.
 */
#include "engine/transcribe/src/transcript.hpp"

#include "text/utf8.hpp"

namespace parlavo::transcribe_engine {
namespace {

// Strips only the blank character, so a line feed at either end stays.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Adds one piece's tokens and words to `out`, all in segment `segment`.
void add_piece(Transcript& out, const DecodedPiece& piece, const Vocabulary& vocabulary, std::int32_t segment) {
  // Counts bytes, not characters. Take a piece from 1000 to 2000 ms whose tokens print " hel",
  // "lo" and " you", 10 bytes in all: they get 1000-1400, 1400-1600 and 1600-2000 ms, so "hello"
  // runs from 1000 to 1600.
  std::size_t total_chars = 0;
  for (const auto& token : piece.tokens) total_chars += vocabulary.printed(token.id).size();
  const auto start_ms = ms_of(piece.span.begin);
  const auto duration_ms = ms_of(piece.span.end) - start_ms;
  auto at = [&](std::size_t chars) {
    return total_chars == 0 ? start_ms : start_ms + duration_ms * static_cast<std::int64_t>(chars) / static_cast<std::int64_t>(total_chars);
  };
  std::size_t chars_before = 0;
  for (const auto& decoded : piece.tokens) {
    const auto printed = vocabulary.printed(decoded.id);
    Token token{std::string(vocabulary.piece(decoded.id)), decoded.id, decoded.probability, at(chars_before),
                at(chars_before + printed.size()), segment, -1};
    chars_before += printed.size();
    // The first printing token of a segment starts a word even without a leading blank.
    const bool starts_word = !printed.empty() && (printed.front() == ' ' || out.words.empty() ||
                                                  out.words.back().segment != static_cast<std::uint32_t>(segment));
    if (starts_word && printed.find_first_not_of(' ') != std::string_view::npos) {
      // The token is appended further down, so the current size is already its index; the block
      // below fills in text and probability.
      out.words.push_back({"", token.start_ms, token.end_ms, 1.0F, static_cast<std::int32_t>(out.tokens.size()),
                           static_cast<std::uint32_t>(segment)});
    }
    if (!printed.empty() && !out.words.empty() && out.words.back().segment == static_cast<std::uint32_t>(segment)) {
      auto& word = out.words.back();
      word.text = trimmed(word.text + std::string(printed));
      word.end_ms = token.end_ms;
      // A word is as sure as its weakest token: 0.9 and 0.6 give 0.6.
      word.probability = std::min(word.probability, token.probability);
      token.word = static_cast<std::int32_t>(out.words.size() - 1);
    }
    out.tokens.push_back(std::move(token));
  }
  // A word is whole only at the end of its piece: byte pieces may leave it
  // partial characters until then.
  for (auto& word : out.words)
    if (word.segment == static_cast<std::uint32_t>(segment)) word.text = text::to_valid_utf8(word.text);
}

}  // namespace

std::string piece_text(const std::vector<DecodedToken>& tokens, const Vocabulary& vocabulary) {
  std::vector<std::uint32_t> ids;
  ids.reserve(tokens.size());
  for (const auto& token : tokens) ids.push_back(token.id);
  return trimmed(vocabulary.text_of(ids));
}

Transcript build_transcript(const std::vector<DecodedPiece>& pieces, const Vocabulary& vocabulary, bool single_segment) {
  Transcript out;
  for (const auto& piece : pieces) {
    auto text = piece_text(piece.tokens, vocabulary);
    if (text.empty()) continue;
    const bool joins = single_segment && !out.segments.empty();
    if (!joins) {
      out.segments.push_back({"", ms_of(piece.span.begin), ms_of(piece.span.end), 0.0F,
                              static_cast<std::int32_t>(out.words.size()), 0});
    }
    // Taken after the push, which may move the segments.
    auto& segment = out.segments.back();
    segment.text += (segment.text.empty() ? "" : " ") + text;
    segment.end_ms = ms_of(piece.span.end);
    add_piece(out, piece, vocabulary, static_cast<std::int32_t>(out.segments.size() - 1));
  }
  // Confidence: the mean probability of the segment's tokens.
  std::vector<std::pair<double, std::size_t>> sums(out.segments.size());
  // Tokens that print nothing count in the mean too.
  for (const auto& token : out.tokens) {
    sums[static_cast<std::size_t>(token.segment)].first += token.probability;
    ++sums[static_cast<std::size_t>(token.segment)].second;
  }
  for (std::size_t i = 0; i < out.segments.size(); ++i) {
    auto& segment = out.segments[i];
    segment.confidence = sums[i].second ? static_cast<float>(sums[i].first / static_cast<double>(sums[i].second)) : 1.0F;
    segment.n_words = 0;
    for (const auto& word : out.words)
      if (word.segment == i) ++segment.n_words;
    if (!out.text.empty()) out.text += ' ';
    out.text += segment.text;
  }
  return out;
}

}  // namespace parlavo::transcribe_engine
