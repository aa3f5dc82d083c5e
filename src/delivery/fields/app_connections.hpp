#pragma once
// The connections libatspi opens to the applications it talks to. Once an
// application has told the library its own address, the library talks to it
// on a connection of its own and attaches that connection to GLib's default
// context, the one the program's main thread iterates. The main thread would
// then read the answers the accessibility thread waits for (such a call
// waits out its whole timeout, up to 15 s for an application the library
// has just met) and run the library's handlers beside that thread; moving
// the connection afterwards races the main thread's dispatch of it. So the
// library's own set-up call is taken over: a connection it would attach to
// the default context goes to the accessibility thread's context from the
// start. The library opens these connections while that thread dispatches
// the bus, so they stay on the one thread.

#include <dbus/dbus.h>
#include <glib.h>

namespace parlavo::delivery::fields {

// From here on, connections other than `shared_bus` that the library would
// attach to the default context go to `context` instead. Once per process,
// by the accessibility thread, after the library's set-up.
void keep_app_connections_on(GMainContext* context, DBusConnection* shared_bus);

}  // namespace parlavo::delivery::fields
