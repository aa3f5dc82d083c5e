#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::transcribe_engine {

// A SentencePiece vocabulary: token ids to the bytes they stand for. Pieces
// spell a word boundary as U+2581 and raw bytes as "<0xNN>"; the control
// pieces ("<unk>", "<s>", "</s>") and ids past the end of the vocabulary
// (the model's output layer is wider than the vocabulary) print nothing.
class Vocabulary {
 public:
  Vocabulary() = default;
  Vocabulary(std::vector<std::string> pieces, std::uint32_t bos, std::uint32_t eos);

  std::size_t size() const { return pieces_.size(); }
  std::uint32_t bos() const { return bos_; }
  std::uint32_t eos() const { return eos_; }

  // The piece as the vocabulary spells it; empty for an unknown id.
  std::string_view piece(std::uint32_t id) const;
  // What the token adds to the text ("▁the" gives " the", "<0x0A>" a line
  // feed); empty for control pieces and unknown ids.
  std::string_view printed(std::uint32_t id) const;

  // The text of a token sequence, without its leading blank, as valid UTF-8
  // (stray or cut byte pieces read as U+FFFD).
  std::string text_of(std::span<const std::uint32_t> ids) const;

 private:
  std::vector<std::string> pieces_;
  std::vector<std::string> printed_;
  std::uint32_t bos_ = 1;
  std::uint32_t eos_ = 2;
};

}  // namespace parlavo::transcribe_engine
