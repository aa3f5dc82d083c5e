/*
 * Finds a snippet's spoken trigger in the transcript and reports what to do with its written text.
 * A transcript that is wholly a trigger is tried against every snippet first; only then are the
 * end and the start of the text searched. Both passes go in list order and stop at the first hit.
 */
#include "pipeline/cleanup_steps.hpp"
#include "pipeline/text_forms.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline::cleanup {
namespace {

// `part` must be a view into the same buffer as `body`, or the pointer difference means nothing.
std::size_t offset_of(std::string_view body, std::string_view part) {
  return static_cast<std::size_t>(part.data() - body.data());
}

}  // namespace

std::vector<settings::TextSnippet> snippet_list(const settings::AppSettings& settings) {
  return merge_shared_entries(
      settings.dictionary_snippets, settings.shared_dictionaries,
      [](const settings::SharedDictionary& shared) -> const auto& { return shared.snippets; });
}

SnippetStep apply_snippets(std::string body, const std::vector<settings::TextSnippet>& snippets) {
  const std::string body_form = dictionary::normalize_phrase(body);
  if (snippets.empty() || body_form.empty()) return {std::move(body), std::nullopt, false};

  for (const auto& snippet : snippets) {
    const auto written = parlavo::text::trim(snippet.written);
    // Phrase forms ignore case and edge punctuation, so "Sign off." matches the spoken side "sign
    // off".
    if (written.empty() || dictionary::normalize_phrase(snippet.spoken) != body_form) continue;
    return {std::string(written), SnippetUse{std::move(body), std::nullopt, false}, true};
  }

  const BodyWords words(body, dictionary::word_core);
  const std::size_t n = words.words.size();
  for (const auto& snippet : snippets) {
    const auto written = parlavo::text::trim(snippet.written);
    const std::string key = dictionary::normalize_phrase(snippet.spoken);
    if (written.empty() || key.empty()) continue;
    // A spoken side whose words hold no letter or digit has a key of spaces
    // only: no words, nothing to find at an edge.
    const std::size_t k = parlavo::text::split_white_space(key).size();
    // The trigger must leave at least one word over; this also keeps n - k from wrapping below
    // zero.
    if (k == 0 || k >= n) continue;

    const auto last_start = offset_of(body, words.words[n - k]);
    const auto front = parlavo::text::trim_end(std::string_view(body).substr(0, last_start));
    // With the key "best regards", "See you soon. Best regards" has k = 2 and n = 5, and "See you
    // soon." is kept as the text. Without a sentence mark before the trigger, the words count as
    // ordinary speech.
    if (words.joined(n - k, n) == key && !front.empty() && text::ends_with_sentence_mark(front)) {
      return {std::string(front), SnippetUse{body, std::string(written), false}, false};
    }
    const auto trigger_end = words.words[k - 1];
    // At the start the mark must stand on the trigger's own last word, as in "Best regards. See
    // you soon".
    if (words.joined(0, k) == key && text::ends_with_sentence_mark(trigger_end)) {
      const auto rest = std::string_view(body).substr(offset_of(body, trigger_end) + trigger_end.size());
      return {std::string(parlavo::text::trim_start(rest)), SnippetUse{body, std::string(written), true}, false};
    }
  }
  return {std::move(body), std::nullopt, false};
}

}  // namespace parlavo::pipeline::cleanup
