#pragma once
// Whether a key string can be held by a backend, the key string a binding
// falls back to under a backend, and the backends' names in log texts.

#include <string>
#include <string_view>

#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::shortcuts {

using Backend = settings::KeyboardImplementation;

inline constexpr std::string_view kCancelId = "cancel";
inline constexpr std::string_view kCancelHeldId = "cancel_held";
inline constexpr std::string_view kPostProcessId = "transcribe_with_post_process";

std::string_view backend_display_name(Backend backend);

// The framework's service holds a main key with modifiers, never Fn.
Status validate_global_shortcut(std::string_view key);
Status validate_shortcut(std::string_view key, Backend backend);
// An invalid post-processing binding falls back to ctrl+shift+space under
// the framework's service; every other key string comes back unchanged.
std::string binding_for_implementation(std::string_view id, std::string_view key, Backend backend);

// The bindings that need the hosted clean-up.
bool is_cleanup_only(std::string_view id);

}  // namespace parlavo::shortcuts
