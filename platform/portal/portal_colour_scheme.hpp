#pragma once
// The colour scheme of the desktop portal's settings on the session bus:
// "org.freedesktop.appearance" "color-scheme", 2 light, 1 dark, 0 no
// preference. A desktop without a portal answers nothing: the portal is not
// started on demand.

#include <memory>

#include "platform/api/colour_scheme.hpp"

namespace parlavo::platform::portal {

std::unique_ptr<ColourScheme> open_portal_colour_scheme();

}  // namespace parlavo::platform::portal
