#pragma once
// The local clean-up every recogniser runs over its text: a spoken Enter
// command taken off the end, text snippets, spoken replacements, correction
// of near misses of the user's custom words, filler words, stutters and white
// space.

#include <optional>
#include <string>

#include "pipeline/word_lists.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::pipeline {

class KeptCustomWords;

// A text snippet that took effect.
struct SnippetUse {
  std::string spoken;                // the whole transcript as spoken, trigger included
  std::optional<std::string> block;  // the snippet's text when the trigger stood at an edge
  bool block_first = false;          // the block goes before the text (trigger at the start)

  bool operator==(const SnippetUse&) const = default;
};

struct CleanupOutcome {
  std::string text;
  std::optional<SnippetUse> snippet;
  bool press_enter = false;  // a spoken Enter phrase was taken off the end

  bool operator==(const CleanupOutcome&) const = default;
};

// Cleans a recognised transcript with the dictionary and options of
// `settings`; `known_words` are never corrected into a custom word. Never
// fails: an unexpected failure after the snippet step is logged and the text
// as it stood after that step is returned.
CleanupOutcome text_cleanup(std::string transcript, const settings::AppSettings& settings, const WordSet& known_words);
// The same with the custom words and their index taken from `custom_words`,
// which keeps them across dictations.
CleanupOutcome text_cleanup(std::string transcript, const settings::AppSettings& settings, const WordSet& known_words,
                            KeptCustomWords& custom_words);

}  // namespace parlavo::pipeline
