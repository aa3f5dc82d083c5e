#pragma once
// The session's switch that asks applications for their accessibility tree
// (org.a11y.Status.IsEnabled on the accessibility bus's launcher). GTK 3
// applications show their tree on the bus whatever it says; on Wayland, Qt
// applications and Firefox show theirs only when it is on as they start (on
// X11, Qt finds the bus through the root window's property instead). The
// focused-field probe reads fields there, so on a Wayland session the
// program turns it on, as assistive tools do; the launcher keeps it in the
// desktop's settings (GNOME's "toolkit-accessibility"), so it holds for the
// programs of later sessions too. Programs already running stay as they
// started (Qt 5 reads the switch once).

#include <string>

#include "runtime/error.hpp"

namespace parlavo::platform::wayland {

enum class AccessibilitySwitch { AlreadyOn, TurnedOn };

// Reads the switch on the session bus at `bus_address` (empty: the
// session's own) and turns it on when it is off. An error when there is no
// accessibility bus, or the switch did not take.
Result<AccessibilitySwitch> ask_for_accessibility(const std::string& bus_address = {});

}  // namespace parlavo::platform::wayland
