/*
 * Turns on the session's accessibility switch through blocking D-Bus calls.
 * ask_for_accessibility() connects, reads the property, sets it only when it is off, and reads it
 * again to confirm. Each property call may block the calling thread for up to kCallTimeoutMs.
 * GLib's errors are turned into messages and freed on the way out.
 */
#include "platform/wayland/accessibility_request.hpp"

#include <gio/gio.h>

#include <memory>

namespace parlavo::platform::wayland {
namespace {

constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr int kCallTimeoutMs = 3000;

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

// Takes over the error and frees it, so callers must not use it afterwards; a null one gives "no
// answer".
std::string take_message(GError* error) {
  std::string out = error && error->message ? error->message : "no answer";
  if (error) g_error_free(error);
  return out;
}

Result<GDBusConnection*> connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    // A connection opened by address is a plain peer link unless told otherwise; the message bus
    // flag makes GIO register with the bus, which calls to named services need. Either branch
    // hands the caller a reference to drop.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  }
  if (!bus) return fail("no session bus: " + take_message(error));
  return bus;
}

Result<bool> is_enabled(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kLauncher, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kStatus, "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail("the accessibility bus did not answer: " + take_message(error));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // "(v)" fixes only the outer type of the reply, so the value inside is checked before it is read
  // as a boolean; another type counts as off.
  const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

}  // namespace

Result<AccessibilitySwitch> ask_for_accessibility(const std::string& bus_address) {
  auto connected = connect(bus_address);
  if (!connected) return std::unexpected(connected.error());
  // Drops the reference on each of the returns below.
  std::unique_ptr<GDBusConnection, Unref> bus(*connected);
  auto before = is_enabled(bus.get());
  if (!before) return std::unexpected(before.error());
  // Nothing is written when the switch is on already, so the stored setting is left alone.
  if (*before) return AccessibilitySwitch::AlreadyOn;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kLauncher, kPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail("the accessibility bus refused the switch: " + take_message(error));
  g_variant_unref(reply);
  // The launcher answers before the desktop's settings have taken the
  // change, and says so by the property once they have.
  auto after = is_enabled(bus.get());
  if (!after) return std::unexpected(after.error());
  // An answered Set is not enough: TurnedOn is returned only when the second read shows the switch
  // on.
  if (!*after) return fail("the switch did not take (the desktop's settings service did not keep it)");
  return AccessibilitySwitch::TurnedOn;
}

}  // namespace parlavo::platform::wayland
