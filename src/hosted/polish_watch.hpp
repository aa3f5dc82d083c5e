#pragma once
// The word comparison behind the polish gate and the polish watch: texts
// split into comparable words, content words, a fuzzy "same word" test, the
// filler test, and the one line that describes what a cleanup changed
// (`assess`), which never alters the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/regex.hpp"

namespace parlavo::hosted::polish_watch {

// Texts with more words are not compared word by word.
inline constexpr std::size_t kMaxWords = 4000;

struct WatchWord {
  std::string text;  // trimmed to its first and last letter or digit
  std::string key;   // lower-cased, dashes unified
};

std::vector<WatchWord> words(std::string_view text);
std::vector<std::string> content_words(const std::vector<WatchWord>& words);
bool same_word(std::string_view a, std::string_view b);
std::string unify_dashes(std::string_view text);
std::string strip_hyphens(std::string_view key);
bool is_filler(std::string_view key, const std::vector<std::string>& user_fillers);

std::size_t levenshtein(std::string_view a, std::string_view b);

// The three shared expressions, compiled once per process.
const pipeline::Regex& self_correction_span();
const pipeline::Regex& self_correction_verb();
const pipeline::Regex& markdown_bold();

struct PolishAssessment {
  std::vector<std::string> lost;
  std::vector<std::string> added;
  std::optional<std::string> span;
  std::uint32_t reworded = 0;
  std::uint32_t fillers = 0;
  std::uint32_t commands = 0;
  std::uint32_t numbers = 0;
  bool self_correction = false;
};

PolishAssessment compare(std::string_view raw, std::string_view cleaned, const std::vector<std::string>& user_fillers);
std::string format_line(const PolishAssessment& assessment);
// "polish watch: …"
std::string assess(std::string_view raw, std::string_view cleaned, const std::vector<std::string>& user_fillers);

}  // namespace parlavo::hosted::polish_watch
