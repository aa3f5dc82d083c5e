#pragma once
// Whether this is a sway session on Wayland: sway names its IPC socket in
// SWAYSOCK for the programs it starts. The windows are native there: the
// overlays are layer surfaces, above the windows and never focused.

#include <cstdlib>
#include <string_view>

namespace parlavo::platform::wayland {

inline bool in_sway_wayland_session() {
  const auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  return variable("XDG_SESSION_TYPE") == "wayland" && !variable("WAYLAND_DISPLAY").empty() &&
         !variable("SWAYSOCK").empty();
}

}  // namespace parlavo::platform::wayland
