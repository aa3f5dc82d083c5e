#pragma once

// Owned values of the engine binding: what goes into a run or a stream and
// what comes back. Texts are copied out of the engine at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::transcribe_cpp {

// Compute back ends, in the order the program names them.
enum class Backend { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda };

// The engine's numeric id of a back end (Auto 0, Cpu 1, CpuAccel 4, Metal 2,
// Vulkan 3, Cuda 5).
std::uint32_t engine_id(Backend backend);
// The back end's name as printed: "Auto", "Cpu", ...
std::string_view to_string(Backend backend);

// What the times of a result refer to: the engine's codes 0 to 4.
enum class TimestampKind : std::uint32_t { None = 0, Segment = 1, Word = 2, Token = 3, Aligned = 4 };
// Codes above 4 read as 0.
TimestampKind timestamp_kind_from(std::uint32_t code);

// Options of Whisper-family models. Only present values are written; absent
// ones keep the engine's defaults.
struct WhisperRunOptions {
  std::optional<std::string> initial_prompt{};
  std::optional<std::int32_t> audio_ctx{};  // encoder window
  std::optional<bool> no_context{};
  std::optional<std::int32_t> best_of{};
  std::optional<float> temperature{};
  std::optional<float> temperature_inc{};
  std::optional<float> entropy_thold{};
  std::optional<float> logprob_thold{};
  std::optional<float> no_speech_thold{};
  std::optional<std::int32_t> beam_size{};
  std::optional<float> length_penalty{};
};

// The request of one run or stream.
struct RunParams {
  std::uint8_t task = 0;  // 0 transcribe, 1 translate
  std::optional<std::string> language{};  // absent: the engine detects
  std::optional<std::string> target_language{};
  std::optional<WhisperRunOptions> whisper{};
  // Values every caller passes the same way.
  std::uint8_t word_timestamps = 1;
  std::uint8_t single_segment = 0;
  std::uint8_t no_fallback = 0;
  std::uint8_t print_progress = 0;
  std::int32_t n_threads = -1;
};

struct Segment {
  std::string text{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float confidence = 0;
  std::int32_t first_word = 0;
  std::int32_t n_words = 0;
  std::int32_t reserved = 0;
};

struct Word {
  std::string text{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float probability = 0;
  std::int32_t first_token = 0;
  std::uint32_t segment = 0;
};

struct Token {
  std::string text{};
  std::uint32_t id = 0;
  float probability = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int32_t segment = 0;
  std::int32_t word = 0;
};

struct Timings {
  std::int64_t audio_ms = 0;
  std::int64_t compute_us = 0;
};

struct RunResult {
  std::string text{};
  std::vector<Segment> segments{};
  std::vector<Word> words{};
  std::vector<Token> tokens{};
  std::optional<std::string> detected_language{};
  Timings timings{};
  TimestampKind timestamp_kind = TimestampKind::None;
};

struct Capabilities {
  std::vector<std::string> languages{};
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  // Carried, read by no caller.
  std::vector<std::string> features{};
  std::uint32_t sample_rate = 0;
  bool supports_initial_prompt = false;
  std::uint64_t max_samples = 0;
  TimestampKind timestamp_kind = TimestampKind::None;
};

struct StreamUpdate {
  std::uint32_t revision = 0;
  std::int64_t input_received = 0;   // ms of audio received
  std::int64_t committed_audio = 0;  // ms of audio whose text is committed
  std::uint64_t buffered = 0;        // ms
  std::uint8_t committed_changed = 0;
  std::uint8_t pending_changed = 0;
  std::uint32_t decode_cpu_ms = 0;   // processor time of the stream's own decoding so far

  bool text_changed() const { return committed_changed != 0 || pending_changed != 0; }
};

struct StreamText {
  std::string text{};  // not used by the program
  std::string committed{};
  std::string pending{};

  // The streamed result: committed text followed directly by pending text.
  std::string result() const { return committed + pending; }
};

struct Device {
  std::int32_t index = 0;
  std::string name{};
  std::string description{};
  std::string backend{};  // "cpu" and "accel" are processor devices
  std::optional<std::string> driver{};
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  std::uint32_t kind = 0;  // 0 to 4

  bool is_processor() const { return backend == "cpu" || backend == "accel"; }
};

}  // namespace parlavo::transcribe_cpp
