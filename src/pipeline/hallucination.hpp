#pragma once
// Checks that hold back a transcript the recogniser most likely invented:
// text over silence, text at an impossible speed, or a phrase in a loop.

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "pipeline/audio_integrity.hpp"

namespace parlavo::pipeline::hallucination {

struct RepeatedPhrase {
  std::size_t phrase_words = 0;  // tokens in the repeated phrase
  std::size_t repeats = 0;       // back-to-back occurrences, at least 3

  bool operator==(const RepeatedPhrase&) const = default;
};

struct Rate {
  std::size_t chars = 0;
  float seconds = 0.0F;  // the length the rate was computed over
  float per_second = 0.0F;

  bool operator==(const Rate&) const = default;
};

struct Silence {
  std::size_t chars = 0;
  float voiced_fraction = 0.0F;

  bool operator==(const Silence&) const = default;
};

struct Repetition {
  std::size_t chars = 0;
  std::size_t phrase_words = 0;
  std::size_t repeats = 0;

  bool operator==(const Repetition&) const = default;
};

using HoldBackReason = std::variant<Rate, Silence, Repetition>;

// Why the transcript should be held back, or nothing when it passes.
std::optional<HoldBackReason> hold_back_check(std::string_view transcript, const CaptureIntegrity& integrity);

// The first phrase of at least 6 tokens said at least 3 times back to back:
// the shortest such phrase, then the earliest. Case and punctuation are
// ignored; `text` is used as passed.
std::optional<RepeatedPhrase> find_repetition(std::string_view text);

}  // namespace parlavo::pipeline::hallucination
