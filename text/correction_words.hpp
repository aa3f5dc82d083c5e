#pragma once
// The word rules of correction learning: which corrected pairs are believable
// and which corrected spellings may become dictionary words. Pure functions
// of their text arguments.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace parlavo::text::correction_learning {

// Letter: an ASCII letter, or an Alphabetic character above U+00A9.
bool is_letter(char32_t c);
// An ASCII letter or digit, an Alphabetic character above U+00A9, or a
// Numeric one above U+00B1.
bool is_word_alphanumeric(char32_t c);

// Without the leading and trailing characters that are not alphanumeric.
std::string_view trim_to_word(std::string_view text);

// One of ! , : ; ? directly before a letter, or '.' directly before an
// upper-case letter.
bool has_glued_punctuation(std::string_view text);

// The written form is the spoken word glued by punctuation to another word
// ('hello' → 'hello,world', 'world' → 'hello.World').
bool only_adds_punctuation(std::string_view spoken, std::string_view written);

// A short code ('PDF', 'USB-C') or a spelling close enough to the spoken one
// (edit distance at most half the longer length).
bool is_plausible_correction(std::string_view spoken, std::string_view written);

// Equal after trimming and full lower-casing.
bool eq_ignore_case(std::string_view a, std::string_view b);

// 2 to 40 characters, no white space, a letter, alphanumeric at both ends,
// no glued punctuation.
bool is_learnable_word(std::string_view word);

// Sightings a new word needs: 3 when the word list is missing or empty or
// knows the word, otherwise 2.
std::uint32_t learned_word_threshold(std::string_view word, const std::unordered_set<std::string>* known_words);
// The same rule over any word list: `knows` answers for a trimmed,
// lower-cased word; an empty function stands for a missing or empty list.
std::uint32_t learned_word_threshold_with(std::string_view word, const std::function<bool(std::string_view)>& knows);

}  // namespace parlavo::text::correction_learning
