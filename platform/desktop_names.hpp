#pragma once
// Whether XDG_CURRENT_DESKTOP, a colon-separated list, names a desktop.

#include <algorithm>
#include <string_view>

namespace parlavo::platform {

inline bool names_desktop(std::string_view current_desktop, std::string_view desktop) {
  for (std::size_t start = 0; start <= current_desktop.size();) {
    const auto end = std::min(current_desktop.find(':', start), current_desktop.size());
    if (current_desktop.substr(start, end - start) == desktop) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace parlavo::platform
