#include "delivery/fields/app_connections.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>
// After atspi.h and dbus.h: it needs their types.
#include <atspi/atspi-gmain.h>

#include <atomic>

namespace parlavo::delivery::fields {

namespace {

// Set once by the accessibility thread; read by the set-up call below,
// which the library makes on that thread.
std::atomic<GMainContext*> app_context{nullptr};
std::atomic<DBusConnection*> bus_left_alone{nullptr};

using SetUp = void (*)(DBusConnection*, GMainContext*);

SetUp library_set_up() {
  static const auto set_up = reinterpret_cast<SetUp>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  return set_up;
}

}  // namespace

void keep_app_connections_on(GMainContext* context, DBusConnection* shared_bus) {
  bus_left_alone.store(shared_bus);
  app_context.store(context);
}

}  // namespace parlavo::delivery::fields

// Takes the place of the library's function of the same name, which the
// library calls through the dynamic linker: the executable's definition
// comes first.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
  using namespace parlavo::delivery::fields;
  GMainContext* own = app_context.load();
  if (own && connection != bus_left_alone.load() && (!context || context == g_main_context_default())) context = own;
  if (auto set_up = library_set_up()) set_up(connection, context);
}
