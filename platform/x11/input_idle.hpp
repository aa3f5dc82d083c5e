#pragma once
// How long the user has not touched keyboard or mouse, from the X server.

#include <cstdint>
#include <optional>

namespace parlavo::platform::x11 {

// Milliseconds since the last keyboard or mouse input on the display named
// by $DISPLAY; nothing without a display or its screen-saver extension.
std::optional<std::uint64_t> x11_input_idle_ms();

}  // namespace parlavo::platform::x11
