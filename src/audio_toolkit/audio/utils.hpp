#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <span>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::audio_toolkit {

// The stored form of one 32-bit float sample: s × 32767, clamped to the
// 16-bit range and truncated toward zero; NaN becomes 0.
std::int16_t wav_sample(float sample);

// Writes a recording (mono, 16 kHz) as a 16-bit PCM RIFF/WAVE file with the
// plain 44-byte header, replacing any file at `path`. The error carries the
// operating system's or the writer's text.
Status write_wav(const std::filesystem::path& path, std::span<const float> samples);

// write_wav as a job on the blocking pool; the job owns its copies.
std::future<Status> save_wav(Executor& executor, std::filesystem::path path, std::vector<float> samples);

enum class WavSampleFormat { Int, Float };

// What a WAV file's fmt chunk says about its samples.
struct WavSpec {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat sample_format = WavSampleFormat::Int;

  bool operator==(const WavSpec&) const = default;
};

// Reads the header of a RIFF/WAVE file up to its data chunk. What is not a
// regular file (a FIFO, a device, a folder), any other kind of file (FLAC,
// AIFF, …), a header without fmt or data chunk and a sample encoding other
// than integer or float PCM are errors; the error carries the operating
// system's text or says what is wrong with the file.
Result<WavSpec> read_wav_spec(const std::filesystem::path& path);

// The samples of a RIFF/WAVE file of 16-bit integers, each divided by 32767,
// channels interleaved as stored; the rate and channel count are the caller's
// to check. Any other sample format is an error, and so is a data chunk that
// the file cuts short: a recording is read whole or not at all. A data chunk
// of more than `max_samples` samples is refused from the header and the
// file's size, before any sample is read or memory taken for them; an
// accepted one costs its floats and an 8 KiB buffer.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path,
                                            std::uint64_t max_samples = UINT64_MAX);

}  // namespace parlavo::audio_toolkit
