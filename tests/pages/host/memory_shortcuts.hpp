#pragma once
// Global hotkeys kept in memory: every registration succeeds unless the
// combination is registered already. For page tests whose commands only need
// the hotkeys registered, without an X display.

#include <memory>

#include "framework/services/interfaces.hpp"

namespace parlavo::pagehost {

std::shared_ptr<fw::GlobalShortcuts> memory_global_shortcuts();

}  // namespace parlavo::pagehost
