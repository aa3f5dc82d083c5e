#pragma once
// The verdict of the microphone check: what the voice-activity detection
// kept during the listening time, judged with the dictation pipeline's
// capture measurements and the microphone's mixer level.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/audio_integrity.hpp"
#include "runtime/error.hpp"

namespace parlavo::recording {

enum class ProbeOutcome { Good, TooQuiet, Suppressed, TooHot, NothingHeard };
std::string_view to_text(ProbeOutcome outcome);      // "too_quiet"
std::string_view log_name(ProbeOutcome outcome);     // "TooQuiet"

enum class NoVerdictReason { Interrupted, TooShort };
std::string_view error_text(NoVerdictReason reason);  // "interrupted"
std::string_view log_name(NoVerdictReason reason);    // "Interrupted"

inline constexpr std::chrono::milliseconds MIN_KEPT_AUDIO{400};
inline constexpr float RAISE_LEVEL_PERCENT = 90.0F;
inline constexpr float HOT_SPEECH_LEVEL = -22.0F;

struct MicrophoneProbe {
  ProbeOutcome outcome = ProbeOutcome::NothingHeard;
  std::optional<std::string> device;
  std::uint32_t kept_ms = 0;
  float voiced_percent = 0.0F;
  std::optional<float> speech_dbfs;
  std::optional<float> mixer_percent;
  bool can_raise_level = false;

  bool operator==(const MicrophoneProbe&) const = default;
  // Keys in the order outcome, device, kept_ms, voiced_percent, speech_dbfs,
  // mixer_percent, can_raise_level.
  std::string to_json() const;
};

ProbeOutcome judge(const pipeline::CaptureIntegrity& metrics, std::optional<float> mixer_percent);

// The whole judgement of what a check kept: the result, or the reason there
// is none. Writes the check's info line.
std::expected<MicrophoneProbe, NoVerdictReason> judge_probe(std::span<const float> kept, bool busy,
                                                           std::optional<std::string> device,
                                                           std::optional<float> mixer_percent,
                                                           std::chrono::nanoseconds listen);

}  // namespace parlavo::recording
