#pragma once
// The logger of the key hook, which several of the shortcut sources write to
// (and the platform's hooks with them).

#include "platform/api/key_hook_log.hpp"

namespace parlavo::shortcuts {

using platform::key_hook_log;

}  // namespace parlavo::shortcuts
