#pragma once
// The session lock watch on logind: Lock and Unlock of any session and the
// manager's PrepareForSleep(false), on a GLib main loop of its own thread.

#include <memory>
#include <string>

#include "platform/api/session_lock_watch.hpp"
#include "runtime/error.hpp"

namespace parlavo::platform::logind {

// Listens on the bus at `bus_address`, or on the system bus when it is
// empty. Returns once the subscriptions are in place at the bus.
Result<std::unique_ptr<SessionLockWatch>> start_session_watch(SessionLockWatch::Handler handler,
                                                              std::string bus_address = {});

}  // namespace parlavo::platform::logind
