#pragma once
// The record in which every recogniser (on the device or hosted, whole,
// chunked or streamed) hands the text of a dictation to the pipeline. Each
// producer has already run the text clean-up, so the record carries the
// clean-up's results next to the text.

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/text_cleanup.hpp"

namespace parlavo::pipeline {

// The longest recording a recogniser takes in one go: 30 minutes at 16 kHz,
// the on-device engine's own limit (the hosted service takes less), known
// before a model is loaded so a longer file is refused before it is read.
inline constexpr std::uint64_t kMaxRecognitionSamples = 30ULL * 60 * 16000;

struct TranscriptionOutput {
  // Silence the hosted stream reported before the end of the recording.
  std::optional<std::uint64_t> quiet_tail_ms;
  // The cleaned transcript (without a snippet's block; the snippet's text
  // when the whole transcript was its trigger).
  std::string text;
  std::optional<std::string> language;
  // The hosted service's id of the dictation; never set on the device.
  std::optional<std::string> dictation_id;
  std::optional<SnippetUse> snippet;
  // The clean-up took a spoken Enter command off the end.
  bool press_enter = false;

  bool operator==(const TranscriptionOutput&) const = default;
};

// The record of an on-device recogniser: the clean-up's results and the
// language, with no service id and no quiet tail.
inline TranscriptionOutput on_device_output(CleanupOutcome cleaned, std::optional<std::string> language) {
  return {std::nullopt, std::move(cleaned.text),    std::move(language),
          std::nullopt, std::move(cleaned.snippet), cleaned.press_enter};
}

}  // namespace parlavo::pipeline
