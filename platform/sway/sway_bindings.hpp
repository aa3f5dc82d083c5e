#pragma once
// The dictation key on sway is the user's own binding (README): on press it
// runs `parlavo --toggle-transcription` and enters the mode named here, where
// Esc cancels; on release it runs the same again and leaves the mode. When
// the press found Parlavo not running, it only started it: the release that
// follows must not start a recording. While the mode is on, the key that
// started this process is still held.

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::platform::sway {

inline constexpr std::string_view kDictationMode = "parlavo";

// Whether sway is in the dictation mode now ($SWAYSOCK when `socket` is
// empty).
Result<bool> dictation_key_held(const std::string& socket = {});

}  // namespace parlavo::platform::sway
