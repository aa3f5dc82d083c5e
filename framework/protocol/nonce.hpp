#pragma once
// Unpredictable numbers from the operating system's random source.

#include <cstdint>

#include "runtime/error.hpp"

namespace parlavo::fw {

// Eight bytes of getrandom(2) read as an unsigned 64-bit number.
Result<std::uint64_t> random_u64();

}  // namespace parlavo::fw
