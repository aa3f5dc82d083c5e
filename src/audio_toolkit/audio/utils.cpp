#include "audio_toolkit/audio/utils.hpp"

#include <sndfile.h>

#include <array>
#include <cmath>
#include <memory>

#include "runtime/executor.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

constexpr int kRate = 16000;
constexpr std::size_t kBufferSamples = 8192 / sizeof(std::int16_t);  // an 8 KiB write buffer

struct FileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, FileCloser>;

// The path as a quoted literal, backslashes and quotes escaped.
std::string debug_form(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::int16_t wav_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32767.0F, -32768.0F, 32767.0F);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

Status write_wav(const std::filesystem::path& path, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return fail(sf_strerror(nullptr));

  std::array<std::int16_t, kBufferSamples> buffer{};
  std::size_t filled = 0;
  auto flush = [&]() -> Status {
    if (filled == 0) return {};
    const auto written = sf_write_short(file.get(), buffer.data(), static_cast<sf_count_t>(filled));
    if (written != static_cast<sf_count_t>(filled)) return fail(sf_strerror(file.get()));
    filled = 0;
    return {};
  };
  for (float sample : samples) {
    buffer[filled++] = wav_sample(sample);
    if (filled == buffer.size())
      if (auto st = flush(); !st) return st;  // closing still writes both sizes of what was written
  }
  if (auto st = flush(); !st) return st;
  // Closing writes the final RIFF and data sizes into the header.
  if (sf_close(file.release()) != 0) return fail("the WAV file could not be finished: " + path.string());
  log::get("parlavo_app_lib::audio_toolkit::audio::utils")->debug("Saved WAV file: {}", debug_form(path));
  return {};
}

std::future<Status> save_wav(Executor& executor, std::filesystem::path path, std::vector<float> samples) {
  return executor.submit_blocking(
      [path = std::move(path), samples = std::move(samples)] { return write_wav(path, samples); });
}

}  // namespace parlavo::audio_toolkit
