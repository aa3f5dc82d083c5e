/*
 * Reads the desktop's light or dark preference from the portal's Settings interface, with a fresh
 * blocking call each time prefers_light is called. A missing bus, a failed or late call, an
 * unexpected type and any value but 1 or 2 all give no preference.
 */
#include "platform/portal/portal_colour_scheme.hpp"

#include <gio/gio.h>

#include <cstdint>

namespace parlavo::platform::portal {

namespace {

constexpr int kPortalTimeoutMs = 500;

// A uint32 inside any number of variant boxes.
std::optional<std::uint32_t> unboxed_uint32(GVariant* value) {
  // A reference of its own lets each round release the box it opened while the caller keeps its
  // value: a box in a box around 2 takes two rounds and gives 2.
  g_variant_ref(value);
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  g_variant_unref(value);
  return out;
}

class PortalColourScheme final : public ColourScheme {
 public:
  std::optional<bool> prefers_light() override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // Not started on demand: a desktop without a portal answers nothing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    // The child is itself a variant box, which unboxed_uint32 opens.
    GVariant* value = g_variant_get_child_value(reply, 0);
    const auto scheme = unboxed_uint32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (scheme == 2u) return true;
    if (scheme == 1u) return false;
    return std::nullopt;  // no preference
  }
};

}  // namespace

std::unique_ptr<ColourScheme> open_portal_colour_scheme() { return std::make_unique<PortalColourScheme>(); }

}  // namespace parlavo::platform::portal
