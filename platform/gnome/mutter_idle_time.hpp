#pragma once
// How long the user has not touched keyboard or pointer on GNOME Shell's
// Wayland session, which offers its clients no idle timeouts: Mutter's idle
// monitor on the session bus tells it.

#include <cstdint>
#include <optional>

namespace parlavo::platform::gnome {

// Milliseconds since the last input on the session bus's desktop; nothing
// when Mutter does not answer.
std::optional<std::uint64_t> mutter_input_idle_ms();

}  // namespace parlavo::platform::gnome
