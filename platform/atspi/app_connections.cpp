#include "platform/atspi/app_connections.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>
// After atspi.h and dbus.h: it needs their types.
#include <atspi/atspi-gmain.h>

#include <atomic>

namespace parlavo::platform::atspi {

namespace {

// Set once by the accessibility thread, before the library's set-up; read
// by the calls below, which any thread may make.
std::atomic<GMainContext*> library_context{nullptr};
std::atomic<GMainContext*> parked_context{nullptr};
std::atomic<DBusConnection*> shared_bus_connection{nullptr};

template <class F>
F library_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether `caller` lies in the same loaded object as `function`.
bool same_object(const void* caller, const void* function) {
  Dl_info at{};
  Dl_info in{};
  return caller && function && dladdr(caller, &at) && dladdr(function, &in) && at.dli_fbase == in.dli_fbase;
}

}  // namespace

void keep_library_on(GMainContext* context, DBusConnection* shared_bus, GMainContext* parked) {
  shared_bus_connection.store(shared_bus);
  parked_context.store(parked);
  library_context.store(context);
}

}  // namespace parlavo::platform::atspi

// These take the place of the library's functions of the same names, which
// the library and the bridge call through the dynamic linker: the
// executable's definitions come first.

extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
  using namespace parlavo::platform::atspi;
  using SetUp = void (*)(DBusConnection*, GMainContext*);
  static const auto set_up = library_function<SetUp>("atspi_dbus_connection_setup_with_g_main");
  // The library's own calls are those made from inside it (the connections
  // it opens to applications); the bridge's own connections go where it asks.
  if (GMainContext* own = library_context.load(); own && connection) {
    if (connection == shared_bus_connection.load()) {
      context = parked_context.load();
    } else if (same_object(__builtin_return_address(0), reinterpret_cast<const void*>(set_up))) {
      context = own;
    }
  }
  if (set_up) set_up(connection, context);
}

extern "C" void atspi_set_main_context(GMainContext* context) {
  using namespace parlavo::platform::atspi;
  using SetContext = void (*)(GMainContext*);
  static const auto set_context = library_function<SetContext>("atspi_set_main_context");
  GMainContext* own = library_context.load();
  if (own && context != own) return;
  if (set_context) set_context(context);
}
