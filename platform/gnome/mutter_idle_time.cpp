/*
 * Asks Mutter's idle monitor over the session bus for the time since the last input, in one
 * blocking call, and turns a missing bus, an error or a late answer into no value.
 */
#include "platform/gnome/mutter_idle_time.hpp"

#include <gio/gio.h>

namespace parlavo::platform::gnome {

namespace {
constexpr int kIdleMonitorAnswerMs = 1000;
}  // namespace

std::optional<std::uint64_t> mutter_input_idle_ms() {
  GError* error = nullptr;
  // The process's shared connection: made once, kept by GIO.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // GIO checks the reply against (t), so the g_variant_get below always finds a uint64.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
      "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kIdleMonitorAnswerMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  guint64 idle = 0;
  g_variant_get(reply, "(t)", &idle);
  g_variant_unref(reply);
  return idle;
}

}  // namespace parlavo::platform::gnome
