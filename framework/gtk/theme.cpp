/*
 * Merges three sources into one theme: an explicit choice wins, then the portal's color scheme,
 * then the GTK theme's name. The constructor subscribes to both desktop sources and reads their
 * first values; later signals end in follow_system, which refreshes system_ and calls apply, while
 * set goes to apply directly. apply is the one place that writes GTK's dark preference and reports
 * through changed_. Apart from the atomic system_, the state has no locking and belongs to the
 * main thread.
 */
#include "framework/gtk/theme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

namespace parlavo::fw {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<Theme> theme_of_color_scheme(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(value)) {
    case 1:
      return Theme::Dark;
    case 2:
      return Theme::Light;
    default:
      return std::nullopt;
  }
}

std::optional<Theme> read_portal(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  // Not started on demand: without a running portal the theme name decides.
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                                                g_variant_new("(ss)", kAppearance, "color-scheme"), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  // Errors are not collected: a failed call, or one past its 500 ms limit, gives a null reply,
  // read as no answer.
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  auto theme = theme_of_color_scheme(value);
  // The "v" format hands over a reference of its own, so value is released as well as reply.
  g_variant_unref(value);
  g_variant_unref(reply);
  return theme;
}

Theme theme_of_name() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  const std::string_view text(name ? name : "");
  const bool dark = text.ends_with("-dark") || text.ends_with(":dark") || text.ends_with("-Dark");
  // text views name's memory, so the free waits until the suffixes are tested.
  g_free(name);
  return dark ? Theme::Dark : Theme::Light;
}

}  // namespace

ThemeController::ThemeController(std::function<void(Theme)> changed) : changed_(std::move(changed)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_) {
    // Subscribed before the first read, so a change between the two still arrives as a signal.
    portal_subscription_ = g_dbus_connection_signal_subscribe(
        G_DBUS_CONNECTION(bus_), kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, reinterpret_cast<GDBusSignalCallback>(&ThemeController::on_portal_signal), this,
        nullptr);
    portal_ = read_portal(G_DBUS_CONNECTION(bus_));
  }
  name_handler_ = g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                                   G_CALLBACK(&ThemeController::on_theme_name), this);
  refresh_system();
  apply();
}

ThemeController::~ThemeController() {
  // Both handlers hold a bare this, so they are removed before the object goes.
  if (name_handler_) g_signal_handler_disconnect(gtk_settings_get_default(), name_handler_);
  if (bus_) {
    if (portal_subscription_) g_dbus_connection_signal_unsubscribe(G_DBUS_CONNECTION(bus_), portal_subscription_);
    g_object_unref(bus_);
  }
}

void ThemeController::set(std::optional<Theme> theme) {
  explicit_ = theme;
  apply();
}

void ThemeController::on_theme_name(void*, void*, void* self) { static_cast<ThemeController*>(self)->follow_system(); }

void ThemeController::on_portal_signal(void*, const char*, const char*, const char*, const char*, void* parameters,
                                       void* self) {
  auto* controller = static_cast<ThemeController*>(self);
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(static_cast<GVariant*>(parameters), "(&s&sv)", &ns, &key, &value);
  // A change to 0 clears portal_, and the theme name decides again.
  if (std::string_view(key) == "color-scheme") controller->portal_ = theme_of_color_scheme(value);
  g_variant_unref(value);
  controller->follow_system();
}

void ThemeController::follow_system() {
  const Theme before = system_.load();
  const Theme shown = effective();
  refresh_system();
  apply();
  const Theme now = system_.load();
  // With Dark chosen and the desktop going from Light to Dark, effective() stays Dark and apply
  // reports nothing, so this call tells of it. Without a choice the theme itself changes and apply
  // has already reported it.
  if (now != before && effective() == shown && system_changed_) system_changed_(now);
}

void ThemeController::refresh_system() { system_.store(portal_.value_or(theme_of_name())); }

void ThemeController::apply() {
  const Theme theme = effective();
  if (applied_ == theme) return;
  const bool first = !applied_;
  // Stored before changed_ runs, so a callback that calls set with the same theme returns early
  // instead of reporting again.
  applied_ = theme;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == Theme::Dark, nullptr);
  if (!first && changed_) changed_(theme);
}

}  // namespace parlavo::fw
