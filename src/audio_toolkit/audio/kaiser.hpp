#pragma once

namespace parlavo::audio_toolkit {

// The zeroth-order modified Bessel function of the first kind, by its power
// series; the Kaiser window is I0(beta * sqrt(1 - r^2)) / I0(beta).
inline double bessel_i0(double x) {
  const double quarter_square = x * x / 4.0;
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= quarter_square / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The Kaiser window's beta for a stop band `attenuation_db` down.
inline double kaiser_beta(double attenuation_db) { return 0.1102 * (attenuation_db - 8.7); }

}  // namespace parlavo::audio_toolkit
