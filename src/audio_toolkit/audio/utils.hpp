#pragma once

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

}  // namespace parlavo::audio_toolkit
