#pragma once
// The keyboard hook on X11. Raw key and button events of XInput 2 on a
// connection of its own feed the hook's state machine; X keycodes become the
// Windows-style virtual-key and scan codes its tables use (letters and
// digits by the layout's keysym, everything else by the key's position).
// Swallowing is done with passive grabs on the root window for each
// blocking pair, in every CapsLock and NumLock variant, held by a second
// connection (the server sends a grabbing client no raw events while its
// grab is active).
//
// What grabs cannot do that a low-level hook does: a grab's modifier mask
// does not tell the left from the right key, so a sided pair is grabbed for
// either side (the state machine still decides with sides what is
// reported); a modifier-only pair is grabbed on its modifier keys, each with
// the other families as mask. Input injected with XTest carries no marker of
// its injector: the keys this process sends itself are announced to
// InjectedKeys and skipped (they change nothing the hook tracks), and the
// menu-key mask has nothing to do here.

#include <memory>
#include <string>

#include "runtime/error.hpp"
#include "platform/api/input_hook.hpp"

namespace parlavo::platform::x11 {

// Fails without a display or without XInput 2. Session lock, unlock and
// resume come from logind on the bus at `logind_bus_address` (the system
// bus when empty).
InputHookFactory x11_hook_factory(const char* display_name = nullptr, std::string logind_bus_address = {});

}  // namespace parlavo::platform::x11
