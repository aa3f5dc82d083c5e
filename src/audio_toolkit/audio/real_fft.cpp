/*
 * Owns a pair of kissfft plans, one per direction: the constructor allocates both, the transforms
 * only borrow them, and release() frees them at destruction or before a move assignment replaces
 * them.
 */
#include "audio_toolkit/audio/real_fft.hpp"

#include <kiss_fftr.h>

#include <utility>

namespace parlavo::audio_toolkit {

// The transforms pass std::complex<float> buffers to kissfft by pointer cast, so a kissfft built
// with another scalar type must stop the build here.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

RealFft::RealFft(std::size_t n)
    : n_(n),
      forward_(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr)),
      inverse_(kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr)) {}

RealFft::~RealFft() { release(); }

// Nulling the source's plans leaves its destructor nothing to free.
RealFft::RealFft(RealFft&& other) noexcept
    : n_(other.n_), forward_(std::exchange(other.forward_, nullptr)), inverse_(std::exchange(other.inverse_, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
  if (this != &other) {
    release();
    n_ = other.n_;
    forward_ = std::exchange(other.forward_, nullptr);
    inverse_ = std::exchange(other.inverse_, nullptr);
  }
  return *this;
}

void RealFft::release() {
  if (forward_) kiss_fftr_free(forward_);
  if (inverse_) kiss_fftr_free(inverse_);
  forward_ = inverse_ = nullptr;
}

void RealFft::forward(const float* time, std::complex<float>* spectrum) const {
  kiss_fftr(static_cast<kiss_fftr_cfg>(forward_), time, reinterpret_cast<kiss_fft_cpx*>(spectrum));
}

void RealFft::inverse(const std::complex<float>* spectrum, float* time) const {
  kiss_fftri(static_cast<kiss_fftr_cfg>(inverse_), reinterpret_cast<const kiss_fft_cpx*>(spectrum), time);
}

}  // namespace parlavo::audio_toolkit
