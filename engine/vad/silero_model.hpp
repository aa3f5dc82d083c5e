#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <span>

#include "runtime/error.hpp"

namespace parlavo::engine {

// The Silero voice-activity model (v4) on ONNX Runtime: 512 samples of 16 kHz
// audio in, a speech probability out, with the recurrent state carried from
// one frame to the next.
class SileroModel {
 public:
  static constexpr std::size_t kFrameSamples = 512;
  static constexpr std::int64_t kSampleRate = 16000;

  static Result<std::unique_ptr<SileroModel>> load(const std::filesystem::path& model_path);

  ~SileroModel();
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  // Speech probability of one frame of exactly kFrameSamples samples.
  Result<float> predict(std::span<const float> frame);

  // Forgets the recurrent state, as at the start of a new stream.
  void reset();

 private:
  struct Session;
  explicit SileroModel(std::unique_ptr<Session> session);

  std::unique_ptr<Session> session_;
  std::array<float, 2 * 64> h_{};
  std::array<float, 2 * 64> c_{};
};

}  // namespace parlavo::engine
