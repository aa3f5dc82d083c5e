#pragma once
// RGBA pictures to and from PNG, the form images take on the clipboard.

#include <cstdint>
#include <span>
#include <vector>

#include "framework/core/types.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace parlavo::fw
