/*
 * Passes a detected language through when it is not blank, and otherwise lets the words of the
 * transcript vote. for_each_word cuts the text into runs of letters, side_of compares each
 * lowercased word's ranks in the two lexicons, and guess answers only when one language clearly
 * leads.
 */
#include "pipeline/language_guess.hpp"

#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline::language_guess {
namespace {

enum class Side { German, English, Neither };

// A word found in both lists counts for the language where it is at least ten
// times more common; otherwise for neither.
Side side_of(const DictionaryLexicons& lexicons, std::string_view word) {
  const auto de = lexicons.rank_de(word);
  const auto en = lexicons.rank_en(word);
  if (en && !de) return Side::English;
  if (de && !en) return Side::German;
  if (!de && !en) return Side::Neither;
  const std::uint64_t f = *de;
  const std::uint64_t g = *en;
  // A smaller rank means a more common word. Ranks 50 in German and 500 in English count as
  // German, while 50 and 499 count for neither.
  if (g >= 10 * f) return Side::German;
  if (f >= 10 * g) return Side::English;
  return Side::Neither;
}

template <class Visit>
void for_each_word(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  std::size_t start = 0;
  std::size_t chars = 0;
  auto flush = [&](std::size_t end) {
    // Runs of a single letter are dropped, so the "s" after an apostrophe has no vote.
    if (chars >= 2) visit(text.substr(start, end - start));
    chars = 0;
  };
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (parlavo::text::is_alphabetic(parlavo::text::decode_next(text, pos))) {
      if (chars == 0) start = at;
      ++chars;
    } else {
      flush(at);
    }
  }
  // A word that reaches the end of the text has no separator after it to trigger the flush.
  flush(text.size());
}

}  // namespace

std::optional<std::string> guess(const DictionaryLexicons& lexicons, std::optional<std::string_view> detected,
                                 std::string_view transcript) {
  if (detected && !parlavo::text::trim(*detected).empty()) return std::string(*detected);

  std::size_t german = 0;
  std::size_t english = 0;
  for_each_word(transcript, [&](std::string_view word) {
    switch (side_of(lexicons, parlavo::text::to_lower(word))) {
      case Side::German:
        ++german;
        break;
      case Side::English:
        ++english;
        break;
      case Side::Neither:
        break;
    }
  });

  std::optional<std::string> result;
  // Four English words against two German ones give "en", but three against two give nothing. A
  // lone recognised word is never enough.
  if (english >= 2 && english >= 2 * german)
    result = "en";
  else if (german >= 2 && german >= 2 * english)
    result = "de";
  if (result) {
    log::get("parlavo_app_lib::language_guess")->debug("language guess: {} from the words of the transcript", *result);
  }
  return result;
}

}  // namespace parlavo::pipeline::language_guess
