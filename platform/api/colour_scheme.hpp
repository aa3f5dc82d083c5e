#pragma once
// The desktop's stated preference of light or dark for the programs on it,
// read afresh at each call, from any thread.

#include <optional>

namespace parlavo::platform {

class ColourScheme {
 public:
  virtual ~ColourScheme() = default;
  // True for light, false for dark; none when the desktop states no
  // preference or cannot be asked.
  virtual std::optional<bool> prefers_light() = 0;
};

}  // namespace parlavo::platform
