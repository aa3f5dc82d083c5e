#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace parlavo::audio_toolkit {

// A planned real-input FFT of an even size n (forward and unnormalised
// inverse), on kissfft.
class RealFft {
 public:
  explicit RealFft(std::size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  RealFft(RealFft&& other) noexcept;
  RealFft& operator=(RealFft&& other) noexcept;

  std::size_t size() const { return n_; }
  // n real samples to bins 0 … n/2.
  void forward(const float* time, std::complex<float>* spectrum) const;
  // Bins 0 … n/2 to n real samples, scaled by n.
  void inverse(const std::complex<float>* spectrum, float* time) const;

 private:
  void release();
  std::size_t n_ = 0;
  void* forward_ = nullptr;
  void* inverse_ = nullptr;
};

}  // namespace parlavo::audio_toolkit
