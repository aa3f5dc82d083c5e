#pragma once
// The X keysym each key code name of the framework's shortcuts ("KeyA",
// "Space", "F5") stands for: the key a grab asks the keyboard's keycode of.

#include <string_view>

namespace parlavo::platform::x11 {

// NoSymbol (0) for a name the table does not know.
unsigned long shortcut_keysym(std::string_view code);

}  // namespace parlavo::platform::x11
