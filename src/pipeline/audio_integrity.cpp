/*
 * Reduces a recording's samples to a CaptureIntegrity, then derives a log line, a verdict word and
 * a text rate from it. The measuring step fills the record and the other functions only read it,
 * with no state kept between calls. A rate or level that cannot be computed stays unset, so
 * readers must test it before use.
 */
#include "pipeline/audio_integrity.hpp"

#include <fmt/format.h>

#include <cmath>

#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace audio_integrity {
namespace {

// One sample lasts exactly 62,500 ns at 16 kHz, so the integer division loses nothing and captured
// lengths do not drift.
constexpr std::int64_t kNanosPerSample = 1'000'000'000 / static_cast<std::int64_t>(kSampleRate);

std::int64_t whole_seconds(std::chrono::nanoseconds length) { return length.count() / 1'000'000'000; }
std::int64_t sub_nanos(std::chrono::nanoseconds length) { return length.count() % 1'000'000'000; }

std::int64_t whole_millis(std::chrono::nanoseconds length) {
  return whole_seconds(length) * 1000 + sub_nanos(length) / 1'000'000;
}

}  // namespace

float seconds_f32(std::chrono::nanoseconds length) {
  return static_cast<float>(whole_seconds(length)) + static_cast<float>(sub_nanos(length)) / 1e9F;
}

CaptureIntegrity measure(std::span<const float> samples, std::optional<std::chrono::nanoseconds> wall) {
  CaptureIntegrity integrity;
  integrity.captured = std::chrono::nanoseconds(static_cast<std::int64_t>(samples.size()) * kNanosPerSample);
  integrity.wall = wall;
  const double captured_seconds = static_cast<double>(samples.size()) / static_cast<double>(kSampleRate);
  if (wall) {
    const double wall_seconds = static_cast<double>(whole_seconds(*wall)) + static_cast<double>(sub_nanos(*wall)) / 1e9;
    if (wall_seconds > 0.0) integrity.rate = static_cast<float>(captured_seconds / wall_seconds);
  }

  // A trailing partial frame counts in the captured length but not in the voiced figures: 1,000
  // samples are 62.5 ms, yet only two frames.
  const std::size_t frames = samples.size() / kFrameSamples;
  std::size_t voiced = 0;
  double voiced_squares = 0.0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double squares = 0.0;
    for (float sample : samples.subspan(frame * kFrameSamples, kFrameSamples)) {
      squares += static_cast<double>(sample) * static_cast<double>(sample);
    }
    if (std::sqrt(squares / static_cast<double>(kFrameSamples)) >= static_cast<double>(kVoicedRms)) {
      ++voiced;
      voiced_squares += squares;
    }
  }
  // Only voiced frames enter the level, so pauses do not pull it down.
  if (voiced > 0) {
    const double rms = std::sqrt(voiced_squares / static_cast<double>(voiced * kFrameSamples));
    integrity.speech_dbfs = static_cast<float>(20.0 * std::log10(std::max(rms, 1e-12)));
  }
  if (samples.size() >= kFrameSamples) {
    integrity.voiced_fraction = static_cast<float>(voiced) / static_cast<float>(frames);
  }
  return integrity;
}

std::string_view verdict_word(const CaptureIntegrity& integrity) {
  // Tested before emptiness, so a one-second recording without samples is unjudged, not nothing.
  if (!integrity.wall || *integrity.wall < kJudgedWall) return "unjudged";
  if (integrity.captured.count() == 0) return "nothing";
  if (integrity.voiced_fraction < kHealthyVoicedFraction) {
    // Voiced frames begin at an RMS of 0.005, about -46 dBFS, so thin means barely above that gate
    // or no voiced frame. A voiced fraction of 0.4 at -30 dBFS gives healthy pauses.
    if (!integrity.speech_dbfs || *integrity.speech_dbfs < kThinSpeechDbfs) return "thin";
    return "healthy pauses";
  }
  return "healthy";
}

std::string verdict(const CaptureIntegrity& integrity) {
  const std::string recorded = integrity.wall ? fmt::format("{}ms", whole_millis(*integrity.wall)) : "unknown";
  const std::string ratio = integrity.rate ? fmt::format("{:.1f}%", *integrity.rate * 100.0F) : "-";
  const std::string level = integrity.speech_dbfs ? fmt::format("{:.1f} dBFS", *integrity.speech_dbfs) : "silent";
  return fmt::format("audio integrity: recorded {}, kept {}ms, ratio {}, voiced {:.1f}% at {}, verdict: {}", recorded,
                     whole_millis(integrity.captured), ratio, integrity.voiced_fraction * 100.0F, level,
                     verdict_word(integrity));
}

}  // namespace audio_integrity

std::optional<float> streamed_text_rate(std::string_view text, const CaptureIntegrity& integrity) {
  const std::size_t chars = parlavo::text::char_count(parlavo::text::trim(text));
  if (chars < 80) return std::nullopt;
  // Pauses are taken out by the voiced fraction: 20 s captured at 0.5 are 10 s spoken, so 150
  // characters give 15 per second.
  const float spoken = audio_integrity::seconds_f32(integrity.captured) * integrity.voiced_fraction;
  // The finite test is needed because NaN would pass the comparison with 8.
  if (!std::isfinite(spoken) || spoken < 8.0F) return std::nullopt;
  const float rate = static_cast<float>(chars) / spoken;
  if (std::isinf(rate)) return std::nullopt;
  return rate;
}

}  // namespace parlavo::pipeline
