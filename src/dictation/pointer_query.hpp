#pragma once
// The pointer query of the overlay and the notice card, ordered with the
// simulated keystrokes: the position is read while the input lock shared
// with the key simulator is held, so a placement never reads the pointer in
// the middle of a paste. A query that cannot get the lock within its limit
// gives up (the caller then uses the primary monitor); it never takes a
// fresh simulator.

#include <functional>
#include <memory>

#include "overlay/desktop.hpp"

namespace parlavo::delivery {
class InputState;
}

namespace parlavo::dictation {

// The shared key simulator, or null while there is none.
using InputLookup = std::function<std::shared_ptr<delivery::InputState>()>;

// `desktop` with its pointer read under the input lock of the simulator
// `input` finds; while it finds none there are no keystrokes to wait for
// and the pointer is read directly. Every other operation goes to
// `desktop` unchanged.
std::shared_ptr<overlay::Desktop> with_input_locked_pointer(std::shared_ptr<overlay::Desktop> desktop,
                                                            InputLookup input);

}  // namespace parlavo::dictation
