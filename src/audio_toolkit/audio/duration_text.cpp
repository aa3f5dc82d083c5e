/*
 * Splits a nanosecond count by integer division into a whole part and a remainder, so no
 * floating-point rounding enters the text; negative durations come out as 0ns.
 */
#include "audio_toolkit/audio/duration_text.hpp"

#include <fmt/format.h>

namespace parlavo::audio_toolkit {
namespace {

std::string with_unit(long long whole, long long fraction, int fraction_digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    // Padding keeps leading zeros: 1,050,000 ns leaves fraction 50000, padded to 050000 and
    // trimmed to 05, giving 1.05ms.
    std::string digits = fmt::format("{:0{}d}", fraction, fraction_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + unit;
}

}  // namespace

std::string compact_duration(std::chrono::nanoseconds duration) {
  const long long ns = std::max<long long>(duration.count(), 0);
  if (ns >= 1'000'000'000) return with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_unit(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

}  // namespace parlavo::audio_toolkit
