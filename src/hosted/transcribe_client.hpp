#pragma once
// Recognition of one finished recording by the service: the recording as a
// 16-bit WAV file in a multipart form, the dictionary hints, the deadline
// over the whole call, and the service's text through the text clean-up.
// Never an error towards the caller: a transcript, or Failed (logged and
// counted here), after which the caller recognises on the device.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosted/service_frame.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "pipeline/word_lists.hpp"

namespace parlavo::hosted::transcribe_client {

inline constexpr std::uint64_t kSampleRate = 16'000;
inline constexpr std::uint64_t kMaxDurationMs = 300'000;
inline constexpr std::uint64_t kMinDurationMs = 200;
inline constexpr std::size_t kMaxBodyBytes = 12 * 1024 * 1024;
inline constexpr std::size_t kMaxHints = 100;
inline constexpr std::size_t kMaxHintChars = 64;

struct Recognised {
  pipeline::TranscriptionOutput result;
};
struct Failed {};
using HostedOutcome = std::variant<Recognised, Failed>;

struct Options {
  // The deadline is this plus a quarter of the recording's whole seconds.
  std::chrono::milliseconds deadline_base{5'000};
};

HostedOutcome transcribe(const ServiceContext& context, std::span<const float> samples,
                         std::optional<std::string> supersedes_dictation_id, const Options& options = {});

// The signed 16-bit value of a sample: trunc(clamp(s × 32767)), NaN gives 0.
std::int16_t to_pcm16(float sample);
// The 44-byte head and the samples.
std::string encode_wav(std::span<const float> samples);
// 5 s + ⌊samples / 16000⌋ / 4 s with the fraction kept.
std::chrono::milliseconds deadline_for(std::size_t samples, std::chrono::milliseconds base);

// Not blank, at most 64 characters, no control character and no comma.
bool usable_hint(std::string_view word);
// Up to 100 hints: the usable words, then pieces of the others that are not
// common words and not taken yet.
std::vector<std::string> select_hints(const std::vector<std::string>& words, const pipeline::WordSet& common);

void multipart_text_part(std::string_view boundary, std::string_view name, std::string_view value, std::string& body);

struct Answer {
  std::string text;
  std::optional<std::string> dictation_id;
  std::optional<std::string> detected_language;
};
std::optional<Answer> parse_answer(std::string_view body);

}  // namespace parlavo::hosted::transcribe_client
