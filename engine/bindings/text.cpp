/*
 * Copies engine C strings into owned, valid UTF-8 text; both functions that take a pointer test it
 * for NULL first, because building a string_view from NULL is undefined.
 */
#include "engine/bindings/text.hpp"

#include "text/utf8.hpp"

namespace parlavo::transcribe_cpp {

std::string utf8_lossy(std::string_view bytes) { return text::to_valid_utf8(bytes); }

bool is_valid_utf8(std::string_view bytes) { return text::is_valid_utf8(bytes); }

std::string copy_text(const char* text) { return text == nullptr ? std::string() : utf8_lossy(text); }

std::optional<std::string> copy_optional_text(const char* text) {
  // The first byte alone decides emptiness.
  if (text == nullptr || *text == '\0') return std::nullopt;
  return utf8_lossy(text);
}

std::optional<std::size_t> nul_position(std::string_view text) {
  auto at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace parlavo::transcribe_cpp
