/*
 * Judges pairs of spoken and written words, and single spellings, by their characters. Text is
 * decoded from UTF-8 into code points, so lengths and neighbours are counted in characters, not
 * bytes. The character classes at the top feed the trimming and glued-punctuation checks, and
 * those in turn decide whether a word can be learned. Comparisons between two spellings trim and
 * lower-case both sides first. Nothing is kept between calls.
 */
#include "text/correction_words.hpp"

#include <algorithm>
#include <vector>

#include "text/edit_distance.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::text::correction_learning {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U',' || c == U';' || c == U':'; }
// The full stop is left out because has_glued_punctuation gives it a stricter rule: "a,b" is
// glued, while "example.com" is not, since a dot counts only before an upper-case letter.
bool is_glue(char32_t c) { return c == U'!' || c == U',' || c == U':' || c == U';' || c == U'?'; }
bool is_upper_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && is_uppercase(c)); }

std::vector<char32_t> chars(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(decode_next(text, pos));
  return out;
}

bool any_alphanumeric(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_word_alphanumeric(decode_next(text, pos))) return true;
  }
  return false;
}

}  // namespace

bool is_letter(char32_t c) { return is_ascii_letter(c) || (c > 0xA9 && is_alphabetic(c)); }

bool is_word_alphanumeric(char32_t c) {
  return is_ascii_letter(c) || (c >= U'0' && c <= U'9') || (c > 0xA9 && is_alphabetic(c)) ||
         (c > 0xB1 && is_numeric(c));
}

// Each step decodes from a copy of the position, so the loop stops with the alphanumeric character
// still inside: "(hello)," gives "hello". Text without such a character gives an empty view. The
// result points into the caller's text and must not outlive it.
std::string_view trim_to_word(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (is_word_alphanumeric(decode_next(text, next))) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t previous = end;
    if (is_word_alphanumeric(decode_previous(text, previous))) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

bool has_glued_punctuation(std::string_view text) {
  auto c = chars(text);
  // Written as i + 1 < size so that empty text does not wrap below zero; a mark at the very end
  // has no neighbour and is not glued.
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (is_glue(c[i]) && is_letter(c[i + 1])) return true;
    if (c[i] == U'.' && is_upper_letter(c[i + 1])) return true;
  }
  return false;
}

bool only_adds_punctuation(std::string_view spoken, std::string_view written) {
  // Checked on the original spelling, because lower-casing would hide the capital that makes
  // "hello.World" glued.
  if (!has_glued_punctuation(written)) return false;
  const std::string s = to_lower(trim(spoken));
  const std::string w = to_lower(trim(written));
  // A strictly longer written form leaves at least one byte beside the spoken word for the
  // decoding below.
  if (s.empty() || w.size() <= s.size()) return false;
  if (w.starts_with(s)) {
    std::string_view rest = std::string_view(w).substr(s.size());
    std::size_t pos = 0;
    if (is_sentence_mark(decode_next(rest, pos)) && any_alphanumeric(rest)) return true;
  }
  if (w.ends_with(s)) {
    std::string_view before = std::string_view(w).substr(0, w.size() - s.size());
    std::size_t pos = before.size();
    // For "world" and "hello.World" the part before is "hello."; decoding backwards takes the dot
    // and leaves "hello", which has letters.
    if (pos > 0 && is_sentence_mark(decode_previous(before, pos)) && any_alphanumeric(before.substr(0, pos)))
      return true;
  }
  return false;
}

bool is_plausible_correction(std::string_view spoken, std::string_view written) {
  auto t = chars(trim(written));
  // A code such as "USB-C" passes whatever was spoken. At least one capital is required, so "2024"
  // has to go through the distance check.
  if (t.size() >= 2 && t.size() <= 6 && std::any_of(t.begin(), t.end(), is_upper_letter) &&
      std::all_of(t.begin(), t.end(), [](char32_t c) {
        return is_upper_letter(c) || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.';
      }))
    return true;
  auto a = chars(to_lower(trim(spoken)));
  auto b = chars(to_lower(trim(written)));
  std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return false;
  const std::size_t distance =
      edit_distance(std::u32string_view(a.data(), a.size()), std::u32string_view(b.data(), b.size()));
  // Exactly half still passes: "ab" and "ac" give 1/2, while "cat" and "dog" give 3/3 and fail.
  return static_cast<double>(distance) / static_cast<double>(m) <= 0.5;
}

bool eq_ignore_case(std::string_view a, std::string_view b) { return to_lower(trim(a)) == to_lower(trim(b)); }

bool is_learnable_word(std::string_view word) {
  std::string_view t = trim(word);
  auto c = chars(t);
  if (c.size() < 2 || c.size() > 40) return false;
  if (std::any_of(c.begin(), c.end(), is_white_space)) return false;
  if (std::none_of(c.begin(), c.end(), is_letter)) return false;
  // Refuses words with punctuation at an end: "C++" trims to "C" and differs, while "don't" stays
  // whole.
  if (trim_to_word(t) != t) return false;
  return !has_glued_punctuation(t);
}

std::uint32_t learned_word_threshold(std::string_view word, const std::unordered_set<std::string>* known_words) {
  if (!known_words || known_words->empty()) return learned_word_threshold_with(word, {});
  // The word arrives trimmed and lower-cased, so a list entry with capitals cannot match.
  return learned_word_threshold_with(word, [known_words](std::string_view w) { return known_words->contains(std::string(w)); });
}

std::uint32_t learned_word_threshold_with(std::string_view word, const std::function<bool(std::string_view)>& knows) {
  if (!knows) return 3;
  return knows(to_lower(trim(word))) ? 3 : 2;
}

}  // namespace parlavo::text::correction_learning
