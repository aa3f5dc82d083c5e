#pragma once
// Opening the desktop's sound settings: the first of the candidate programs
// that starts (run directly with its arguments, no shell, not waited for).

#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::commands {

// GNOME's sound panel, KDE's (either way it is started), else PulseAudio's
// volume control. The microphone's access is set there too: Linux desktops
// have no privacy settings of their own for it.
std::vector<std::vector<std::string>> sound_settings_programs();

inline constexpr std::string_view kNoSoundSettings = "no sound settings program was found on this desktop";

// Error kNoSoundSettings when none of them starts.
Status open_sound_settings(const std::vector<std::vector<std::string>>& candidates);

}  // namespace parlavo::commands
