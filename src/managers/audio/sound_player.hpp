#pragma once
// Playing one sound file on one output device: decoded by content (WAV,
// FLAC, Ogg, AIFF…), converted to the device's channel count and rate,
// scaled by a volume factor and fed into an output stream of the device
// layer until the whole sound has been handed to the device.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "audio_io/device.hpp"
#include "runtime/error.hpp"

namespace parlavo::recording {

struct DecodedSound {
  std::vector<float> samples;  // interleaved
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// A missing or unreadable file fails with the operating system's text, an
// unknown or broken format with the decoder's.
Result<DecodedSound> decode_sound_file(const std::filesystem::path& path);

// The sound as interleaved floats with `channels` channels at `rate`, every
// sample multiplied by `volume`.
Result<std::vector<float>> prepare_for_output(const DecodedSound& sound, std::uint16_t channels, std::uint32_t rate,
                                              float volume);

struct PlaybackLimits {
  // Silence handed out after the sound, so that the stream's own buffer has
  // passed the sound's end to the device before the stream closes.
  std::chrono::milliseconds tail{100};
  // A device that takes no samples for this long has stopped playing.
  std::chrono::milliseconds stall{5000};
};

// Opens an output stream in the device's default output configuration,
// starts it, decodes `path`, plays it at `volume` and returns once the sound
// has been played. The stream is closed in every case.
Status play_file_on_device(const audio_io::Device& device, const std::filesystem::path& path, float volume,
                           PlaybackLimits limits = {});

}  // namespace parlavo::recording
