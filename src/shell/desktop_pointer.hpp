#pragma once
// The overlay's and the notice card's pointer query, ordered with the
// simulated keystrokes once the key simulator exists: until the main
// window's page has asked for it there are no keystrokes to wait for, and
// the pointer is read directly.

#include <functional>
#include <memory>

#include "overlay/desktop.hpp"

namespace parlavo::delivery {
class InputState;
}

namespace parlavo::shell {

// The shared key simulator, or null while there is none.
using InputLookup = std::function<std::shared_ptr<delivery::InputState>()>;

std::shared_ptr<overlay::Desktop> with_pointer_after_keystrokes(std::shared_ptr<overlay::Desktop> desktop,
                                                                InputLookup input);

}  // namespace parlavo::shell
