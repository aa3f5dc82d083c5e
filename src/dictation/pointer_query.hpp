#pragma once
// The pointer query of the overlay and the notice card, ordered with the
// simulated keystrokes: the position is read while the input lock shared
// with the key simulator is held, so a placement never reads the pointer in
// the middle of a paste. A query that cannot get the lock within its limit
// gives up (the caller then uses the primary monitor); it never takes a
// fresh simulator.

#include <memory>

#include "overlay/desktop.hpp"

namespace parlavo::delivery {
class InputState;
}

namespace parlavo::dictation {

// `desktop` with its pointer read under the input lock of `input`; every
// other operation goes to `desktop` unchanged.
std::shared_ptr<overlay::Desktop> with_input_locked_pointer(std::shared_ptr<overlay::Desktop> desktop,
                                                            std::shared_ptr<delivery::InputState> input);

}  // namespace parlavo::dictation
