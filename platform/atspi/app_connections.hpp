#pragma once
// Where libatspi's connections are dispatched. The library is not
// thread-safe: its tables of applications and accessibles may only be
// touched by the accessibility thread, so every connection that runs the
// library's handlers must be dispatched there and nowhere else.
//
// Two callers would move them elsewhere:
// - Once an application has told the library its own address, the library
//   talks to it on a connection of its own and attaches that connection to
//   GLib's default context, the one the program's main thread iterates. The
//   main thread would then read the answers the accessibility thread waits
//   for (such a call waits out its whole timeout, up to 15 s for an
//   application the library has just met) and run the library's handlers
//   beside that thread.
// - GTK's accessibility bridge in this same process shares the library and
//   its bus connection. Around each call it must wait for (every key press
//   in one of the program's windows is one), it moves the bus connection,
//   every application connection and the library's own context to a context
//   of its own, iterates that on the main thread, then moves them all to the
//   default context. The main thread would run the library from then on.
//
// So the library's set-up calls are taken over: the bus connection stays
// parked where the accessibility thread dispatches it by hand, the
// connections the library opens stay on that thread's context, and the
// library's context stays that thread's. The bridge's waiting call still
// gets its answer: the accessibility thread dispatches it, and the bridge
// stops waiting. Connections the bridge serves itself go where it asks.

#include <dbus/dbus.h>
#include <glib.h>

namespace parlavo::platform::atspi {

// From here on, `shared_bus` is only ever set up on `parked`, the
// connections the library opens go to `context`, and the library's context
// stays `context`. Once per process, by the accessibility thread, before the
// library's set-up.
void keep_library_on(GMainContext* context, DBusConnection* shared_bus, GMainContext* parked);

}  // namespace parlavo::platform::atspi
