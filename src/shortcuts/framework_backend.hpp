#pragma once
// The framework backend: bindings put on the framework's global-shortcut
// service, each event routed to the shortcut handler with its binding id.

#include "framework/services/interfaces.hpp"
#include "settings/shortcut_binding.hpp"
#include "shortcuts/hook_backend.hpp"

namespace parlavo::shortcuts {

// `transient`: held only while a recording runs (the cancel bindings).
Status register_global_shortcut(fw::GlobalShortcuts& service, const settings::ShortcutBinding& binding,
                                const ShortcutEventHandler& handler, bool transient = false);
Status unregister_global_shortcut(fw::GlobalShortcuts& service, const settings::ShortcutBinding& binding);

}  // namespace parlavo::shortcuts
