#pragma once

#include <chrono>
#include <string>

namespace parlavo::audio_toolkit {

// A duration in the compact form of log and error texts: the value in the
// largest of s, ms, µs and ns in which it is at least 1, with only the
// decimals needed (2s, 1.5s, 250ms).
std::string compact_duration(std::chrono::nanoseconds duration);

}  // namespace parlavo::audio_toolkit
