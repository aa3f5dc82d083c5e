/*
 * Turns device audio in blocks of any length into 480-sample frames at 16 kHz. Input gathers in
 * pending_ until a converter block is full, the converted samples go on to frames_, and the
 * handler runs inside the call for each completed frame. At a device rate of 16 kHz there is no
 * converter and samples go straight to frames_. finish ends a recording by handing out the
 * remainder; reset discards it.
 */
#include "audio_toolkit/audio/resampler.hpp"

#include <algorithm>
#include <atomic>

#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {

void FrameAccumulator::push(std::span<const float> samples, const FrameHandler& handler) {
  while (!samples.empty()) {
    // Takes no more than the frame still lacks: 1000 samples into an empty accumulator give two
    // frames and leave 40 waiting.
    const std::size_t take = std::min(samples.size(), kFrameSamples - frame_.size());
    frame_.insert(frame_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (frame_.size() == kFrameSamples) {
      // The handler sees frame_ itself, which is cleared right after, so it must copy what it
      // wants to keep.
      handler(frame_);
      frame_.clear();
    }
  }
}

void FrameAccumulator::finish(const FrameHandler& handler) {
  if (frame_.empty()) return;
  frame_.resize(kFrameSamples, 0.0F);
  handler(frame_);
  frame_.clear();
}

std::expected<Resampler, ResamplerError> Resampler::create(std::uint32_t device_rate) {
  if (device_rate == 0) {
    static std::atomic<bool> reported{false};
    // exchange lets one caller through per process, so repeated attempts do not fill the log.
    if (!reported.exchange(true))
      log::get("parlavo_app_lib::audio_toolkit::audio::resampler")
          ->error("No resampler could be built for {} Hz -> {} Hz: {}.                  Dictation stays "
                  "unavailable on this input device.",
                  device_rate, kTargetRate, ResamplerError{}.message());
    return std::unexpected(ResamplerError{});
  }
  if (device_rate == kTargetRate) return Resampler(std::nullopt);
  return Resampler(FftResampler(device_rate, kTargetRate, kResamplerBlock));
}

Resampler::Resampler(std::optional<FftResampler> converter) : converter_(std::move(converter)) {
  pending_.reserve(kResamplerBlock);
}

void Resampler::push(std::span<const float> block, const FrameHandler& handler) {
  if (!converter_) {
    frames_.push(block, handler);
    return;
  }
  while (!block.empty()) {
    const std::size_t take = std::min(block.size(), kResamplerBlock - pending_.size());
    pending_.insert(pending_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    block = block.subspan(take);
    if (pending_.size() == kResamplerBlock) convert(handler);
  }
}

void Resampler::convert(const FrameHandler& handler) {
  frames_.push(converter_->process(pending_), handler);
  pending_.clear();
}

void Resampler::finish(const FrameHandler& handler) {
  if (converter_) {
    if (!pending_.empty()) {
      pending_.resize(kResamplerBlock, 0.0F);
      convert(handler);
    }
    // The filter's delay still holds the end of the input: without this the
    // last few milliseconds of a recording would be lost.
    frames_.push(converter_->flush(), handler);
  }
  // Comes last because the flushed samples may themselves leave a partial frame.
  frames_.finish(handler);
}

void Resampler::reset() {
  pending_.clear();
  frames_.clear();
  if (converter_) converter_->reset();
}

}  // namespace parlavo::audio_toolkit
