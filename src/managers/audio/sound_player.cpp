/*
 * Decodes a sound file with libsndfile, fits it to the device's channels, resamples it with soxr
 * and hands it to the device through a callback. The stream is started first and runs on silence
 * while the file is decoded; only then are the finished samples queued. The Mixer is shared by the
 * calling thread and the stream's callbacks, and its mutex guards the samples, counters and flags.
 * The caller blocks until the sound and its tail are handed out, the stream fails, or the device
 * stops taking samples.
 */
#include "managers/audio/sound_player.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace parlavo::recording {
namespace {

using audio_io::MutableSampleBuffer;
using audio_io::SampleFormat;

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

template <class T>
T encode(float sample);
template <>
float encode<float>(float sample) {
  // Not clamped: a volume above 1 can send values beyond full scale to a float device.
  return sample;
}
template <>
std::int16_t encode<std::int16_t>(float sample) {
  // Clamping comes first because a value outside the 16-bit range would not survive the cast: 1.5
  // becomes 1.0 and gives 32767, while -1.0 gives -32767.
  return static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0F, 1.0F) * 32767.0F));
}
template <>
std::int32_t encode<std::int32_t>(float sample) {
  // Computed in double because float cannot hold 2147483647; it would round up to 2147483648, one
  // more than the type can take.
  return static_cast<std::int32_t>(std::llround(std::clamp(static_cast<double>(sample), -1.0, 1.0) * 2147483647.0));
}
template <>
std::uint8_t encode<std::uint8_t>(float sample) {
  // Unsigned samples are centred on 128: -1.0 gives 1, 0 gives 128 and 1.0 gives 255.
  return static_cast<std::uint8_t>(std::lround(std::clamp(sample, -1.0F, 1.0F) * 127.0F + 128.0F));
}

// What the device's thread pulls from: one queued sound, then silence. It
// counts the samples handed out so the player knows when the sound is out.
class Mixer {
 public:
  explicit Mixer(std::size_t tail_samples) : tail_left_(tail_samples) {}

  void fill(const MutableSampleBuffer& buffer) {
    switch (buffer.format) {
      case SampleFormat::I16: return fill_as<std::int16_t>(buffer);
      case SampleFormat::I32: return fill_as<std::int32_t>(buffer);
      case SampleFormat::U8: return fill_as<std::uint8_t>(buffer);
      case SampleFormat::F32: return fill_as<float>(buffer);
      // Other formats get zero bytes and do not advance the counters, so a wait on such a device
      // ends with the stall error.
      default: std::memset(buffer.data, 0, buffer.samples * audio_io::bytes_per_sample(buffer.format));
    }
  }

  void queue(std::vector<float> pcm) {
    std::lock_guard lock(mutex_);
    pcm_ = std::move(pcm);
    position_ = 0;
    // Until this is set, fill hands out silence without using up the tail, so callbacks that run
    // during decoding do not shorten it.
    queued_ = true;
  }

  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    changed_.notify_all();
  }

  // Success once the sound and its tail have been handed out.
  Status wait_until_played(std::chrono::milliseconds stall) {
    std::unique_lock lock(mutex_);
    auto last_progress = handed_out_;
    while (!done_ && !failed_) {
      // The limit applies to each stretch without progress, not to the whole sound: with 5 s, a 10
      // s sound still plays through as long as buffers keep being filled.
      if (!changed_.wait_for(lock, stall, [&] { return done_ || failed_ || handed_out_ != last_progress; }))
        return parlavo::fail("the output device stopped taking samples");
      last_progress = handed_out_;
    }
    // A failure wins even if the last sample had already been handed out.
    if (failed_) return parlavo::fail("the output stream ended before the sound was played");
    return {};
  }

 private:
  template <class T>
  void fill_as(const MutableSampleBuffer& buffer) {
    auto out = buffer.as<T>();
    {
      std::lock_guard lock(mutex_);
      for (auto& slot : out) {
        float sample = 0.0F;
        if (queued_ && position_ < pcm_.size()) {
          sample = pcm_[position_++];
        } else if (queued_ && tail_left_ > 0) {
          // The tail is counted in single samples across all channels, not in frames.
          --tail_left_;
        }
        slot = encode<T>(sample);
      }
      handed_out_ += out.size();
      if (queued_ && position_ >= pcm_.size() && tail_left_ == 0) done_ = true;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> pcm_;
  std::size_t position_ = 0;
  std::size_t tail_left_;
  std::uint64_t handed_out_ = 0;
  bool queued_ = false;
  bool done_ = false;
  bool failed_ = false;
};

// Mono output is the average of the source channels. Otherwise the source channels repeat in turn
// or the extra ones are dropped: stereo to four gives 0, 1, 0, 1, and six to two keeps the first
// two.
std::vector<float> remix(const DecodedSound& sound, std::uint16_t channels) {
  const std::size_t frames = sound.frames();
  const std::uint16_t from = sound.channels;
  if (from == channels) return sound.samples;
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = sound.samples.data() + f * from;
    float* to = out.data() + f * channels;
    if (channels == 1) {
      float sum = 0.0F;
      for (std::uint16_t c = 0; c < from; ++c) sum += in[c];
      to[0] = sum / static_cast<float>(from);
    } else {
      for (std::uint16_t c = 0; c < channels; ++c) to[c] = in[c % from];
    }
  }
  return out;
}

Result<std::vector<float>> resample(std::vector<float> pcm, std::uint16_t channels, std::uint32_t from,
                                    std::uint32_t to) {
  if (from == to || pcm.empty()) return pcm;
  const std::size_t in_frames = pcm.size() / channels;
  // Room for the rounded-up length plus 16 spare frames: 22050 frames from 44100 to 48000 Hz need
  // 24000, so 24016 are reserved and the unused end is cut off below.
  const std::size_t out_frames =
      static_cast<std::size_t>(std::ceil(static_cast<double>(in_frames) * to / static_cast<double>(from))) + 16;
  std::vector<float> out(out_frames * channels);
  std::size_t produced = 0;
  const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const auto quality = soxr_quality_spec(SOXR_HQ, 0);
  // soxr counts frames per channel, hence the factor `channels` wherever a vector is sized.
  if (auto error = soxr_oneshot(from, to, channels, pcm.data(), in_frames, nullptr, out.data(), out_frames,
                                &produced, &io, &quality, nullptr))
    return fail(std::string("cannot convert the sound's sample rate: ") + error);
  out.resize(produced * channels);
  return out;
}

}  // namespace

Result<DecodedSound> decode_sound_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    ::close(fd);
    return fail(std::string("cannot decode the sound: ") + sf_strerror(nullptr));
  }
  // From here on each return runs sf_close, which also closes the descriptor because of SF_TRUE.
  std::unique_ptr<SNDFILE, decltype(&sf_close)> guard(file, &sf_close);
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) return fail("cannot decode the sound: no audio");
  DecodedSound sound;
  sound.channels = static_cast<std::uint16_t>(info.channels);
  sound.rate = static_cast<std::uint32_t>(info.samplerate);
  sound.samples.resize(static_cast<std::size_t>(info.frames) * sound.channels);
  const sf_count_t read = sf_readf_float(file, sound.samples.data(), info.frames);
  if (read < 0 || sf_error(file) != SF_ERR_NO_ERROR)
    return fail(std::string("cannot decode the sound: ") + sf_strerror(file));
  // Fewer frames may be read than the header announced; the rest would otherwise play as silence.
  sound.samples.resize(static_cast<std::size_t>(read) * sound.channels);
  return sound;
}

Result<std::vector<float>> prepare_for_output(const DecodedSound& sound, std::uint16_t channels, std::uint32_t rate,
                                              float volume) {
  if (channels == 0 || rate == 0) return fail("the output device reports no usable configuration");
  // Channels are fitted before the rate, so soxr already works on the device's channel count.
  auto pcm = resample(remix(sound, channels), channels, sound.rate, rate);
  if (!pcm) return pcm;
  for (auto& sample : *pcm) sample *= volume;
  return pcm;
}

Status play_file_on_device(const audio_io::Device& device, const std::filesystem::path& path, float volume,
                           PlaybackLimits limits) {
  auto config = device.default_output_config();
  if (!config) return fail(config.error().message());
  // Multiplied before dividing by 1000 to keep precision: 48000 Hz, 2 channels and 100 ms give
  // 9600 samples.
  const std::size_t tail_samples =
      static_cast<std::size_t>(config->sample_rate) * config->channels * static_cast<std::size_t>(limits.tail.count()) /
      1000;
  // Both callbacks hold their own reference, so the mixer lives as long as either of them does.
  auto mixer = std::make_shared<Mixer>(tail_samples);
  auto stream = device.build_output_stream(
      {config->channels, config->sample_rate}, config->sample_format,
      [mixer](const MutableSampleBuffer& buffer) { mixer->fill(buffer); },
      [mixer](const audio_io::StreamError&) { mixer->fail(); });
  if (!stream) return fail(stream.error().message());
  if (auto played = stream->play(); !played) return fail(played.error().message());

  auto sound = decode_sound_file(path);
  if (!sound) return std::unexpected(sound.error());
  auto pcm = prepare_for_output(*sound, config->channels, config->sample_rate, volume);
  if (!pcm) return std::unexpected(pcm.error());
  mixer->queue(std::move(*pcm));
  auto played = mixer->wait_until_played(limits.stall);
  stream->close();
  return played;
}

}  // namespace parlavo::recording
