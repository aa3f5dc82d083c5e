#pragma once
// Opening the desktop's sound settings: the first of the candidate programs
// that starts (run directly with its arguments, no shell, not waited for).

#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::commands {

// GNOME's sound panel, else PulseAudio's volume control.
std::vector<std::vector<std::string>> sound_settings_programs();

// Error "not available on this platform" when none of them starts.
Status open_sound_settings(const std::vector<std::vector<std::string>>& candidates);

}  // namespace parlavo::commands
