/*
 * Judges a microphone check and writes its result as JSON. judge_probe is the entry: it turns away
 * an interrupted or too short check, measures the kept samples, lets judge pick the outcome from
 * the measurements and the mixer level, and fills the MicrophoneProbe that to_json later writes.
 * Nothing is kept between calls.
 */
#include "managers/audio/mic_probe.hpp"

#include <algorithm>

#include "managers/audio/input_level.hpp"
#include "managers/audio/logs.hpp"
#include "settings/reply_writer.hpp"

namespace parlavo::recording {
namespace {

// At 16 samples per millisecond, 400 ms make 6400 samples.
constexpr std::size_t kMinKeptSamples = 16 * MIN_KEPT_AUDIO.count();

void append_optional_f32(std::string& out, std::optional<float> value) {
  if (value)
    settings::append_f32(out, *value);
  else
    out += "null";
}

std::string mixer_text(std::optional<float> mixer) { return mixer ? whole_percent(*mixer) + "%" : "unreadable"; }

}  // namespace

std::string_view to_text(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::Good: return "good";
    case ProbeOutcome::TooQuiet: return "too_quiet";
    case ProbeOutcome::Suppressed: return "suppressed";
    case ProbeOutcome::TooHot: return "too_hot";
    case ProbeOutcome::NothingHeard: return "nothing_heard";
  }
  // Reached only for a value outside the enumerators; log_name below falls back to the same
  // outcome.
  return "nothing_heard";
}

// The spelling for log lines, apart from to_text, whose words go into the JSON reply.
std::string_view log_name(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::Good: return "Good";
    case ProbeOutcome::TooQuiet: return "TooQuiet";
    case ProbeOutcome::Suppressed: return "Suppressed";
    case ProbeOutcome::TooHot: return "TooHot";
    case ProbeOutcome::NothingHeard: return "NothingHeard";
  }
  return "NothingHeard";
}

std::string_view error_text(NoVerdictReason reason) {
  return reason == NoVerdictReason::Interrupted ? "interrupted" : "too_short";
}

std::string_view log_name(NoVerdictReason reason) {
  return reason == NoVerdictReason::Interrupted ? "Interrupted" : "TooShort";
}

std::string MicrophoneProbe::to_json() const {
  std::string out;
  settings::ObjectWriter object(out);
  settings::append_json_string(object.member("outcome"), to_text(outcome));
  settings::append_optional_string(object.member("device"), device);
  settings::append_u64(object.member("kept_ms"), kept_ms);
  settings::append_f32(object.member("voiced_percent"), voiced_percent);
  // A missing speech or mixer level is written as null, so the keys are the same in every reply.
  append_optional_f32(object.member("speech_dbfs"), speech_dbfs);
  append_optional_f32(object.member("mixer_percent"), mixer_percent);
  settings::append_bool(object.member("can_raise_level"), can_raise_level);
  object.end();
  return out;
}

// The first test that matches decides, so the order matters. A mixer at 35% gives TooQuiet however
// loud the speech was measured.
ProbeOutcome judge(const pipeline::CaptureIntegrity& metrics, std::optional<float> mixer_percent) {
  namespace ai = pipeline::audio_integrity;
  // Without a speech level there is nothing to compare, and this test also guards the dereference
  // below.
  if (metrics.captured.count() == 0 || !metrics.speech_dbfs) return ProbeOutcome::NothingHeard;
  if (mixer_percent && *mixer_percent < LOW_LEVEL_PERCENT) return ProbeOutcome::TooQuiet;
  const float level = *metrics.speech_dbfs;
  // Thin speech has two readings: with too small a voiced share it counts as suppressed, otherwise
  // as merely too quiet.
  if (level < ai::kThinSpeechDbfs)
    return metrics.voiced_fraction < ai::kHealthyVoicedFraction ? ProbeOutcome::Suppressed : ProbeOutcome::TooQuiet;
  // The limit itself is not too hot: -21 is, -22 is not.
  if (level > HOT_SPEECH_LEVEL) return ProbeOutcome::TooHot;
  return ProbeOutcome::Good;
}

std::expected<MicrophoneProbe, NoVerdictReason> judge_probe(std::span<const float> kept, bool busy,
                                                           std::optional<std::string> device,
                                                           std::optional<float> mixer_percent,
                                                           std::chrono::nanoseconds listen) {
  auto no_verdict = [&](NoVerdictReason reason) {
    logs::commands()->info("microphone probe: no verdict ({}) | mixer {}", log_name(reason), mixer_text(mixer_percent));
    return std::unexpected(reason);
  };
  // An interrupted check is turned away before anything is measured, since its samples do not
  // stand for the whole listening time.
  if (busy) return no_verdict(NoVerdictReason::Interrupted);
  const auto metrics = pipeline::audio_integrity::measure(kept, listen);
  // Only a short but non-empty recording is too short. An empty one goes on to judge, because
  // hearing nothing is a verdict of its own.
  if (!kept.empty() && kept.size() < kMinKeptSamples) return no_verdict(NoVerdictReason::TooShort);

  MicrophoneProbe probe;
  probe.outcome = judge(metrics, mixer_percent);
  probe.device = std::move(device);
  // Whole milliseconds, rounded down: 6415 samples give 400. The cap keeps the cast from wrapping.
  probe.kept_ms = static_cast<std::uint32_t>(std::min<std::size_t>(kept.size() / 16, 4'294'967'295U));
  probe.voiced_percent = metrics.voiced_fraction * 100.0F;
  probe.speech_dbfs = metrics.speech_dbfs;
  probe.mixer_percent = mixer_percent;
  // An unreadable mixer level gives false, as does one already at 90% or more.
  probe.can_raise_level = mixer_percent && *mixer_percent < RAISE_LEVEL_PERCENT;
  logs::commands()->info("microphone probe: {} | mixer {} | verdict {}", pipeline::audio_integrity::verdict(metrics),
                         mixer_text(mixer_percent), log_name(probe.outcome));
  return probe;
}

}  // namespace parlavo::recording
