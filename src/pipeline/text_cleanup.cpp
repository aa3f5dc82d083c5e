/*
 * Turns a raw transcript into cleaned text, and notes whether an Enter command was spoken and
 * which snippet took effect. The text is made valid UTF-8, loses its Enter phrase and goes through
 * the snippet step; a transcript that is wholly a trigger ends there. The other steps run in a
 * fixed order inside run_guarded, each working on the string the one before it returned. BodyWords
 * and join_words are the shared helpers for steps that match phrases word by word.
 */
#include "pipeline/text_cleanup.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>

#include "pipeline/cleanup_steps.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/regex.hpp"
#include "pipeline/text_forms.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline {
namespace cleanup {
namespace {

// Entries must be lowercase, since the end of the transcript is lowercased before it is compared
// with them.
constexpr std::array<std::string_view, 7> kEnterPhrases = {
    "enter drücken", "enter drucken", "drücke enter", "drucke enter", "drück enter", "press enter", "hit enter",
};

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool letters_only(std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size()) {
    if (!parlavo::text::is_alphabetic(parlavo::text::decode_next(word, pos))) return false;
  }
  return true;
}

}  // namespace

SpokenEnter take_spoken_enter(std::string_view transcript) {
  std::string_view shortened = transcript;
  while (!shortened.empty()) {
    std::size_t end = shortened.size();
    const char32_t c = parlavo::text::decode_previous(shortened, end);
    // Recognisers may close the command with a mark, so "Press Enter." has to match too.
    if (!parlavo::text::is_white_space(c) && !text::is_sentence_mark(c)) break;
    shortened = shortened.substr(0, end);
  }
  for (auto phrase : kEnterPhrases) {
    const std::size_t chars = parlavo::text::char_count(phrase);
    std::size_t start = shortened.size();
    std::size_t counted = 0;
    // Steps back by characters, not bytes, because "ü" takes two bytes in UTF-8. `start` therefore
    // lands on a character boundary.
    while (counted < chars && start > 0) {
      parlavo::text::decode_previous(shortened, start);
      ++counted;
    }
    if (counted < chars) continue;
    if (start > 0) {
      std::size_t before = start;
      // The phrase must begin a word of its own: "depress enter" ends in "press enter" but is not
      // a command.
      if (!parlavo::text::is_white_space(parlavo::text::decode_previous(shortened, before))) continue;
    }
    if (parlavo::text::to_lower(shortened.substr(start)) != phrase) continue;
    // "All done. Press enter." leaves "All done."; a transcript that is only the command leaves an
    // empty body.
    return {std::string(parlavo::text::trim_end(shortened.substr(0, start))), true};
  }
  // Without a command the full transcript goes back, including the closing marks that were skipped
  // for the comparison.
  return {std::string(transcript), false};
}

std::string strip_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_break = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = parlavo::text::decode_next(text, pos);
    if (is_line_break(c)) {
      // A run of breaks gives one space, so "a\r\nb" becomes "a b". Spaces that already stood
      // around the break are kept.
      if (!in_break) out.push_back(' ');
      in_break = true;
      continue;
    }
    in_break = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

std::string collapse_stutters(std::string body) {
  const auto words = parlavo::text::split_white_space(body);
  if (words.empty()) return body;
  std::vector<std::string> kept;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string lower = parlavo::text::to_lower(words[i]);
    std::size_t run = 1;
    // Only words made of letters alone can form a run, so repeated numbers such as "10 10 10"
    // stay, as does a word with a comma attached.
    if (letters_only(lower)) {
      while (i + run < words.size() && parlavo::text::to_lower(words[i + run]) == lower) ++run;
    }
    if (run >= 3) {
      kept.emplace_back(words[i]);
      i += run;
      continue;
    }
    kept.emplace_back(words[i]);
    ++i;
  }
  return join_words(kept);
}

std::string normalise_white_space(std::string body) {
  static const Regex runs = *Regex::compile("\\s{2,}");
  // replace_all needs well-formed UTF-8, so the body is repaired first. Only runs of two or more
  // are collapsed; a single tab inside the text stays.
  auto collapsed = runs.replace_all(parlavo::text::to_valid_utf8(body), " ");
  // Inside text_cleanup this is caught by run_guarded, which falls back to the text from before
  // the guarded steps.
  if (!collapsed) throw std::runtime_error(collapsed.error().message);
  return std::string(parlavo::text::trim(*collapsed));
}

// `words` holds views into `body`, which must outlive this object and stay unchanged. The three
// vectors run in parallel, with one entry for each word.
BodyWords::BodyWords(std::string_view body, std::string (*form)(std::string_view))
    : words(parlavo::text::split_white_space(body)) {
  for (auto word : words) {
    forms.push_back(form(word));
    punctuated.push_back(!text::edge_punctuation(word).trailing.empty());
  }
}

bool BodyWords::joinable(std::size_t from, std::size_t to) const {
  // The last word of the window is not checked, as punctuation after it does not split the phrase:
  // joinable(2, 5) looks at words 2 and 3. `to` must be greater than `from`.
  return std::none_of(punctuated.begin() + static_cast<std::ptrdiff_t>(from),
                      punctuated.begin() + static_cast<std::ptrdiff_t>(to - 1), [](bool p) { return p; });
}

std::string BodyWords::joined(std::size_t from, std::size_t to) const {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text.push_back(' ');
    text += forms[i];
  }
  return text;
}

std::string join_words(const std::vector<std::string>& pieces) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += pieces[i];
  }
  return joined;
}

std::string run_guarded(const std::string& body, const std::function<std::string(std::string)>& steps) {
  std::string message;
  try {
    // The steps work on a copy, so `body` is still intact to be returned if one of them throws.
    return steps(body);
  } catch (const std::exception& failure) {
    message = failure.what();
  } catch (...) {
    message = "unknown panic";
  }
  log::get("parlavo_app_lib::managers::transcription")
      ->error("Optional transcription text post-processing panicked: {}; using the raw transcription", message);
  return body;
}

}  // namespace cleanup

CleanupOutcome text_cleanup(std::string transcript, const settings::AppSettings& settings, const WordSet& known_words) {
  // An empty store that lives for one call, so the index is built anew if it is needed.
  KeptCustomWords for_this_call;
  return text_cleanup(std::move(transcript), settings, known_words, for_this_call);
}

CleanupOutcome text_cleanup(std::string transcript, const settings::AppSettings& settings, const WordSet& known_words,
                            KeptCustomWords& custom_words) {
  CleanupOutcome outcome;
  std::string body = parlavo::text::to_valid_utf8(transcript);
  // Comes before the snippet step, so that a trigger spoken just before "press enter" stands at
  // the end of the body.
  if (settings.enter_after_dictation_enabled) {
    auto enter = cleanup::take_spoken_enter(body);
    body = std::move(enter.body);
    outcome.press_enter = enter.press_enter;
  }

  auto snippets = cleanup::apply_snippets(std::move(body), cleanup::snippet_list(settings));
  outcome.snippet = std::move(snippets.use);
  // The snippet's own text skips the later steps, which could otherwise alter its wording or
  // spacing.
  if (snippets.whole) {
    outcome.text = std::move(snippets.body);
    return outcome;
  }

  // The snippet and the Enter flag are already in `outcome`, so they survive a failure in here.
  outcome.text = cleanup::run_guarded(snippets.body, [&](std::string text) {
    text = cleanup::apply_replacements(std::move(text), cleanup::usable_replacements(settings));
    if (!settings.custom_words.empty() || !settings.shared_dictionaries.empty()) {
      const auto custom = custom_words.for_settings(settings);
      if (!custom->words.empty()) {
        text = cleanup::correct_custom_words(std::move(text), custom->words, custom->index, known_words,
                                             settings.word_correction_threshold);
      }
    }
    text = cleanup::remove_fillers(std::move(text), cleanup::filler_words(settings));
    text = cleanup::collapse_stutters(std::move(text));
    return cleanup::normalise_white_space(std::move(text));
  });
  return outcome;
}

}  // namespace parlavo::pipeline
