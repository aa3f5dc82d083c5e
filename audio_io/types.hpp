#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace parlavo::audio_io {

// Sample formats with fixed codes; the names are what logs print.
enum class SampleFormat : std::uint8_t {
  I8 = 0,
  I16 = 1,
  I24 = 2,
  I32 = 3,
  I64 = 4,
  U8 = 5,
  U16 = 6,
  U32 = 7,
  U64 = 8,
  F32 = 9,
  F64 = 10,
};

std::string_view sample_format_name(SampleFormat format);
std::size_t bytes_per_sample(SampleFormat format);

// The formats a stream can be built in (the layer never converts samples).
bool is_streamable(SampleFormat format);

using SampleRate = std::uint32_t;

// What an endpoint can stream.
struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  SampleRate sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;

  bool operator==(const SupportedStreamConfig&) const = default;
};

// One entry of a probe of accepted formats; both rates are always equal here.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  SampleRate min_sample_rate = 0;
  SampleRate max_sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;

  bool operator==(const SupportedConfigRange&) const = default;
};

// What a stream builder is asked for; the buffer duration is the platform's.
struct StreamConfig {
  std::uint16_t channels = 0;
  SampleRate sample_rate = 0;
};

enum class DataFlow { Render, Capture };

// One captured packet, valid only during the data callback: `samples` counts
// frames times channels, interleaved frame by frame.
struct SampleBuffer {
  const void* data = nullptr;
  std::size_t samples = 0;
  SampleFormat format = SampleFormat::F32;

  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

// One writable packet of an output stream; the callback fills every sample.
struct MutableSampleBuffer {
  void* data = nullptr;
  std::size_t samples = 0;
  SampleFormat format = SampleFormat::F32;

  template <class T>
  std::span<T> as() const {
    return {static_cast<T*>(data), samples};
  }
};

// What became of a request to record past the driver's audio processing.
enum class RawCaptureOutcome {
  NotRequested,
  NotAvailable,  // requested, but the backend has no such mode
  Accepted,
  Refused,
};

}  // namespace parlavo::audio_io
