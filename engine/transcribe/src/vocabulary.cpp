/*
 * Maps token ids to their spelling and to the bytes they add to a text. The constructor works out
 * the printed forms once, in a list parallel to the pieces, so lookups only hand out views into
 * the vocabulary, valid while it lives unchanged. text_of joins those bytes and repairs the UTF-8
 * only at the end.
 */
#include "engine/transcribe/src/vocabulary.hpp"

#include <charconv>
#include <optional>

#include "text/utf8.hpp"

namespace parlavo::transcribe_engine {
namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

// "<0x41>" -> 0x41.
std::optional<char> byte_piece(std::string_view piece) {
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(piece.data() + 3, piece.data() + 5, value, 16);
  // from_chars may stop early: "<0x4G>" reads 4 and ends one digit short, so it is treated as
  // ordinary text.
  if (ec != std::errc{} || end != piece.data() + 5) return std::nullopt;
  return static_cast<char>(value);
}

bool control_piece(std::string_view piece) { return piece == "<unk>" || piece == "<s>" || piece == "</s>"; }

std::string printed_form(std::string_view piece) {
  // The byte may be just part of a character, so it is kept raw here: "<0xE2>", "<0x82>" and
  // "<0xAC>" form one character only once text_of has joined them.
  if (auto byte = byte_piece(piece)) return std::string(1, *byte);
  if (control_piece(piece)) return {};
  std::string text;
  for (std::size_t at = 0; at < piece.size();) {
    if (piece.substr(at).starts_with(kWordBoundary)) {
      text += ' ';
      at += kWordBoundary.size();
    } else {
      text += piece[at++];
    }
  }
  return text;
}

}  // namespace

Vocabulary::Vocabulary(std::vector<std::string> pieces, std::uint32_t bos, std::uint32_t eos)
    : pieces_(std::move(pieces)), bos_(bos), eos_(eos) {
  printed_.reserve(pieces_.size());
  for (const auto& piece : pieces_) printed_.push_back(printed_form(piece));
}

std::string_view Vocabulary::piece(std::uint32_t id) const {
  return id < pieces_.size() ? std::string_view(pieces_[id]) : std::string_view{};
}

std::string_view Vocabulary::printed(std::uint32_t id) const {
  return id < printed_.size() ? std::string_view(printed_[id]) : std::string_view{};
}

std::string Vocabulary::text_of(std::span<const std::uint32_t> ids) const {
  std::string text;
  for (auto id : ids) text += printed(id);
  if (text.starts_with(' ')) text.erase(0, 1);
  // Byte pieces need not add up to whole characters: a model may stop in the
  // middle of one or emit bytes no character is made of.
  return text::to_valid_utf8(text);
}

}  // namespace parlavo::transcribe_engine
