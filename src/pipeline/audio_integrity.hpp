#pragma once
// Measurements of a finished recording (mono 32-bit float at 16 kHz): how
// much of the wall-clock time was captured, how much of it was voiced and at
// what level, and a one-line judgement for the log.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlavo::pipeline {

namespace audio_integrity {

inline constexpr std::size_t kSampleRate = 16'000;
inline constexpr std::size_t kFrameSamples = 480;  // 30 ms
inline constexpr float kVoicedRms = 0.005F;

// Thresholds of the judgement, shared with the thin-capture notice.
inline constexpr std::chrono::milliseconds kJudgedWall{1'500};
inline constexpr float kHealthyVoicedFraction = 0.6F;
inline constexpr float kThinSpeechDbfs = -44.0F;

}  // namespace audio_integrity

struct CaptureIntegrity {
  std::optional<float> rate;         // captured length ÷ wall length
  std::optional<float> speech_dbfs;  // level of the voiced frames
  std::chrono::nanoseconds captured{0};
  std::optional<std::chrono::nanoseconds> wall;
  float voiced_fraction = 0.0F;  // voiced frames ÷ frames

  bool operator==(const CaptureIntegrity&) const = default;
};

namespace audio_integrity {

// One pass over the samples; `wall` is the recording's wall-clock length when
// the caller knows it.
CaptureIntegrity measure(std::span<const float> samples, std::optional<std::chrono::nanoseconds> wall);

// "audio integrity: recorded …, kept …, ratio …, voiced … at …, verdict: …",
// ending in unjudged, nothing, thin, healthy pauses or healthy.
std::string verdict(const CaptureIntegrity& integrity);

// The verdict word alone.
std::string_view verdict_word(const CaptureIntegrity& integrity);

// A length as Duration::as_secs_f32 gives it: whole seconds plus the
// nanoseconds, in single precision.
float seconds_f32(std::chrono::nanoseconds length);

}  // namespace audio_integrity

// Characters per spoken second of a (streamed) text, when the text has at
// least 80 characters and at least 8 seconds were spoken.
std::optional<float> streamed_text_rate(std::string_view text, const CaptureIntegrity& integrity);

}  // namespace parlavo::pipeline
