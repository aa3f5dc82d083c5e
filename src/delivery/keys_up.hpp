#pragma once
// The wait before a paste's or a typed text's first key until the user has
// let go of every key, on the loop (it serves other work meanwhile), bounded:
// past the bound the keys go out as they would have.

#include <functional>
#include <string>
#include <vector>

#include "delivery/platform.hpp"

namespace parlavo::delivery {

inline constexpr Millis kKeysUpLimit{1000};
inline constexpr Millis kKeysUpPoll{5};

struct KeysUp {
  Duration waited{};
  std::vector<std::string> still_held;  // not empty: the wait gave up
};

// Calls `then` on the loop once no key is held or the limit has passed; at
// once when nothing is held, without a keyboard state (null) or when it
// cannot be read.
void wait_for_keys_up(LoopTimer& loop, Timer& timer, std::shared_ptr<HeldKeys> keys, std::function<void(KeysUp)> then);

// The same wait on a thread that may sleep (not the loop's).
KeysUp wait_for_keys_up_here(Timer& timer, HeldKeys* keys);

// ", keys still held after 1000ms (Control_L+Super_L), sent anyway" when the
// wait gave up, else empty: for the paste's log line.
std::string keys_up_note(const KeysUp& up);

}  // namespace parlavo::delivery
