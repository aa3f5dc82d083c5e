#pragma once
// The user's custom words as every consumer sees them (recognition prompts,
// the clean-up's correction, refinement terms), and their safe prompt form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_settings.hpp"

namespace parlavo::pipeline {

// Characters a single word may keep in an engine prompt, and of the prompt.
inline constexpr std::size_t kPromptWordChars = 80;
inline constexpr std::size_t kPromptChars = 1000;

// The personal words in stored order (repeats kept), then the words of every
// shared dictionary in order that are not collected yet (exact comparison).
std::vector<std::string> collect_custom_words(const settings::AppSettings& settings);

// A word as it may enter an engine prompt: control characters (below U+0020
// and U+007F to U+009F, NUL included) dropped, every "${" broken up with a
// zero width space after the dollar sign, cut to its first 80 characters.
std::string sanitize_prompt_word(std::string_view word);

// The initial prompt of a whole-recording run: the sanitised words joined
// with ", ", as many from the start of the list as fit in 1000 characters
// (personal words come first). Nothing when no word is left.
std::optional<std::string> custom_word_prompt(const std::vector<std::string>& words);

}  // namespace parlavo::pipeline
