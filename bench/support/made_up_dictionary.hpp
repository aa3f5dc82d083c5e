#pragma once
// A large made-up dictionary for the benchmarks that measure what the
// dictionary's size costs: distinct pronounceable terms, personal and shared.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "settings/app_settings.hpp"

namespace parlavo::bench {

// The i-th of a run of distinct made-up terms (i below 729,000): three
// syllables of a consonant and a vowel each, from a spread of i that is one
// to one, and for every other i a fourth ("Kalomi", "Tazeruvo").
inline std::string made_up_term(std::size_t i) {
  static constexpr std::string_view kConsonants = "bdfgklmnprstvzhjcw";
  static constexpr std::string_view kVowels = "aeiou";
  constexpr std::size_t kSyllables = 18 * 5;
  constexpr std::size_t kTerms = kSyllables * kSyllables * kSyllables;  // 729,000 = 2^3 3^6 5^3
  std::size_t digits = i * 7919 % kTerms;                               // 7919 is prime: one to one
  const std::size_t count = 3 + i % 2;
  std::string term;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t syllable = k < 3 ? digits % kSyllables : i % kSyllables;
    digits /= kSyllables;
    term.push_back(kConsonants[syllable / 5]);
    term.push_back(kVowels[syllable % 5]);
  }
  term.front() = static_cast<char>(term.front() - 'a' + 'A');
  return term;
}

// `words` personal words and `words` words dealt out to four shared
// dictionaries, every fifth of them a personal word again.
inline void fill_made_up_dictionary(settings::AppSettings& s, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) s.custom_words.push_back(made_up_term(i));
  std::array<settings::SharedDictionary, 4> shared;
  for (std::size_t d = 0; d < shared.size(); ++d) {
    shared[d].id = "team-" + std::to_string(d);
    shared[d].name = "Team " + std::to_string(d);
    shared[d].role = "member";
  }
  for (std::size_t i = 0; i < words; ++i) {
    const std::size_t term = i % 5 == 0 ? i : words + i;  // every fifth a personal word again
    shared[i % shared.size()].words.push_back(made_up_term(term));
  }
  for (auto& dictionary : shared) s.shared_dictionaries.push_back(std::move(dictionary));
}

}  // namespace parlavo::bench
