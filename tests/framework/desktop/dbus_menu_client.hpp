#pragma once
// The tray host's side of a tray menu in the tests: the menu as the desktop
// reads it over D-Bus (com.canonical.dbusmenu on the session bus), and the
// click it sends back.

#include <gio/gio.h>

#include <map>
#include <string>

#include "desktop/display_support.hpp"

namespace parlavo::fw::testing {

class MenuClient {
 public:
  MenuClient(MainLoop& loop, std::string path) : loop_(loop), path_(std::move(path)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  ~MenuClient() {
    if (bus_) g_object_unref(bus_);
  }

  // Label → item id of every item of the exported layout; empty on failure.
  std::map<std::string, int> labels() {
    GVariant* reply = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::map<std::string, int> out;
    if (!reply) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    collect(layout, out);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }

  bool click(int id) {
    GVariant* reply = call("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  static void collect(GVariant* node, std::map<std::string, int>& out) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) out[label] = id;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      collect(child, out);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
  }

  // The menu is served on this process's main loop: call without blocking it.
  GVariant* call(const char* method, GVariant* args) {
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
    } pending;
    g_dbus_connection_call(
        bus_, g_dbus_connection_get_unique_name(bus_), path_.c_str(), "com.canonical.dbusmenu", method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    run_until(loop_, [&] { return pending.done; });
    return pending.reply;
  }

  MainLoop& loop_;
  std::string path_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace parlavo::fw::testing
