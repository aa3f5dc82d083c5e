#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::engine {

// The Silero voice-activity model (v4) on ONNX Runtime. One step takes a
// frame of 16 kHz samples and gives the probability that it holds speech;
// the model's two recurrent states (h and c) carry over from step to step.
class Vad {
 public:
  static constexpr std::size_t kStateValues = 2 * 1 * 64;

  // Loads the model; fails with "Failed to create VAD: …" (the runtime's
  // text, or "File at `…` does not exist" for a missing file).
  static Result<std::unique_ptr<Vad>> create(const std::filesystem::path& model_path, std::int64_t sample_rate);

  ~Vad();
  Vad(const Vad&) = delete;
  Vad& operator=(const Vad&) = delete;

  // One model step; replaces h and c.
  Result<float> compute(std::span<const float> frame);
  // Zeroes h and c.
  void reset();

  const std::array<float, kStateValues>& h() const;
  const std::array<float, kStateValues>& c() const;

 private:
  struct Session;
  struct Tensors;
  explicit Vad(std::shared_ptr<Session> session, std::int64_t sample_rate);

  std::shared_ptr<Session> session_;
  std::unique_ptr<Tensors> tensors_;
};

}  // namespace parlavo::engine
