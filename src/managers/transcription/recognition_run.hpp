#pragma once
// The decisions around one engine run that every on-device recogniser
// shares: the language and task, the request and its run, the shortened
// encoder window of short Whisper runs and the loop guard that re-runs a
// run that ran away, the back end of a load, and the text of a caught
// failure.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/bindings/transcribe_cpp.hpp"
#include "runtime/error.hpp"

namespace parlavo::transcription {

inline constexpr std::string_view kLogTarget = "parlavo_app_lib::managers::transcription";
inline constexpr double kSampleRate = 16000.0;

enum class Task : std::uint8_t { Transcribe = 0, Translate = 1 };
// "Transcribe" or "Translate".
std::string_view to_string(Task task);

struct TaskChoice {
  std::optional<std::string> language;  // absent: the engine detects
  std::optional<std::string> target_language;
  Task task = Task::Transcribe;

  bool operator==(const TaskChoice&) const = default;
};

// The language a model is run in for the user's chosen language: the
// model's entry of the same base language, "auto" when the model detects,
// else English, else its first language.
std::string resolve_language_for_model(std::string_view selected, const std::vector<std::string>& languages,
                                       bool detects_language);

// The engine language (only one the engine lists; "zh" for both Chinese
// scripts), and translation to English when asked, possible and useful.
TaskChoice choose_task_and_language(bool translate_to_english, std::string_view resolved,
                                    const std::vector<std::string>& engine_languages, bool supports_translate);

struct RunRequest {
  Task task = Task::Transcribe;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  std::optional<std::string> initial_prompt;  // Whisper-family models only
  std::optional<std::int32_t> audio_ctx;      // the encoder window, Whisper-family only

  bool operator==(const RunRequest&) const = default;
};

struct RunOutput {
  std::string text;
  std::optional<std::string> detected_language;
};

// The binding's request of a run: Whisper options only with a prompt or a
// window.
transcribe_cpp::RunParams run_params(const RunRequest& request);

// One run on the session; an error carries the binding's text.
Result<RunOutput> run_transcribe_cpp(transcribe_cpp::Session& session, std::span<const float> samples,
                                     const RunRequest& request);

// The shortened encoder window of a recording of `seconds`: ceil((s + 3) *
// 50) within 500..1500, only up to 8 seconds.
std::optional<std::int32_t> encoder_window(double seconds);

// Why a shortened-window run is repeated with the full window.
struct Repeated {
  std::size_t phrase_words = 0;
  std::size_t repeats = 0;
  bool operator==(const Repeated&) const = default;
};
struct TooFast {
  std::size_t chars = 0;
  float per_second = 0;
  bool operator==(const TooFast&) const = default;
};
using LoopGuardReason = std::variant<Repeated, TooFast>;

inline constexpr std::size_t kLoopGuardMinChars = 80;
inline constexpr float kLoopGuardMaxCharsPerSecond = 50.0F;

// A run text of 80 characters or more that repeats a phrase back to back or
// comes faster than 50 characters per second of recording.
std::optional<LoopGuardReason> loop_guard_reason(std::string_view text, double seconds);
// The warning that announces the re-run.
std::string loop_guard_message(const LoopGuardReason& reason, double seconds);

// The text of a caught failure: an exception's message, else "unknown panic".
std::string panic_message(const std::exception_ptr& failure);

struct BackendChoice {
  transcribe_cpp::Backend backend = transcribe_cpp::Backend::Auto;
  std::int32_t gpu_device = 0;

  bool operator==(const BackendChoice&) const = default;
};

// The back end of the compute device the headless job named.
Result<BackendChoice> backend_for_device(std::uint64_t index, const std::vector<transcribe_cpp::Device>& devices);

// A language list as the log shows it: ["en", "de"].
std::string quoted_list(const std::vector<std::string>& items);

// Samples from a WAV file as floats (16-bit values divided by 32767); the
// rate and channel count are the caller's to check. A recording longer than
// pipeline::kMaxRecognitionSamples is refused before its samples are read.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);

}  // namespace parlavo::transcription
