#pragma once
// Whether this is KDE Plasma's Wayland session, from the variables a
// desktop session sets (XDG_SESSION_TYPE, WAYLAND_DISPLAY, and
// XDG_CURRENT_DESKTOP, a colon-separated list).

#include <cstdlib>
#include <string_view>

namespace parlavo::platform::wayland {

inline bool is_kde_wayland_session(std::string_view session_type, std::string_view wayland_display,
                                   std::string_view current_desktop) {
  if (session_type != "wayland" || wayland_display.empty()) return false;
  for (std::size_t start = 0; start <= current_desktop.size();) {
    const auto end = std::min(current_desktop.find(':', start), current_desktop.size());
    if (current_desktop.substr(start, end - start) == "KDE") return true;
    start = end + 1;
  }
  return false;
}

// The same for this process's environment.
inline bool in_kde_wayland_session() {
  const auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  return is_kde_wayland_session(variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"),
                                variable("XDG_CURRENT_DESKTOP"));
}

}  // namespace parlavo::platform::wayland
