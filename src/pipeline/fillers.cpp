// Step 5 of the clean-up: filler words, by the interface language or the
// user's own list, removed as whole words with one comma or full stop after.

#include <algorithm>
#include <stdexcept>

#include "pipeline/cleanup_steps.hpp"
#include "pipeline/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline::cleanup {
namespace {

struct FillerList {
  std::vector<std::string_view> codes;
  std::vector<std::string_view> words;
};

// Built-in fillers by the interface language's primary subtag.
const std::vector<FillerList>& builtin_fillers() {
  static const std::vector<FillerList> lists = {
      {{"en"}, {"uh", "um", "uhm", "umm", "uhh", "uhhh", "ah", "hmm", "hm", "mmm", "mm", "mh", "eh", "ehh", "ha"}},
      {{"de"}, {"äh", "ähm", "hmm", "hm", "mmm"}},
      {{"es"}, {"ehm", "mmm", "hmm", "hm"}},
      {{"pt"}, {"ahm", "hmm", "mmm", "hm"}},
      {{"fr"}, {"euh", "hmm", "hm", "mmm"}},
      {{"it", "cs"}, {"ehm", "hmm", "mmm", "hm"}},
      {{"ru", "uk"}, {"хм", "ммм", "hmm", "mmm"}},
      {{"pl", "tr", "vi"}, {"hmm", "mmm", "hm"}},
      {{"ar", "ja", "ko", "zh"}, {"hmm", "mmm"}},
  };
  return lists;
}

const std::vector<std::string_view> kDefaultFillers = {"uh",  "uhm", "umm", "uhh", "uhhh", "ah",
                                                       "hmm", "hm",  "mmm", "mm",  "mh",   "ehh"};

}  // namespace

std::vector<std::string> filler_words(const settings::AppSettings& settings) {
  if (settings.custom_filler_words) return *settings.custom_filler_words;
  std::string_view language = settings.app_language;
  language = language.substr(0, std::min(language.find('-'), language.find('_')));
  const auto& lists = builtin_fillers();
  const auto* chosen = &kDefaultFillers;
  if (parlavo::text::char_count(language) == 2) {
    for (const auto& list : lists) {
      if (std::ranges::find(list.codes, language) != list.codes.end()) chosen = &list.words;
    }
  }
  return {chosen->begin(), chosen->end()};
}

std::string filler_pattern(std::string_view word) { return "(?i)\\b" + regex_escape(word) + "\\b[,.]?"; }

std::string remove_fillers(std::string body, const std::vector<std::string>& fillers) {
  body = parlavo::text::to_valid_utf8(body);
  for (const auto& word : fillers) {
    // A blank entry is no word: as a pattern it would match at every word
    // boundary and strip punctuation (or spaces) from the whole text.
    if (parlavo::text::trim(word).empty()) continue;
    auto pattern = Regex::compile(filler_pattern(parlavo::text::to_valid_utf8(word)));
    if (!pattern) continue;
    auto removed = pattern->replace_all(body, "");
    if (!removed) throw std::runtime_error(removed.error().message);
    body = std::move(*removed);
  }
  return body;
}

}  // namespace parlavo::pipeline::cleanup
