/* sni-watcher: the StatusNotifierWatcher a Plasma panel runs, standing in
 * for it on a test desktop without a panel. It owns
 * org.kde.StatusNotifierWatcher on the session bus, says a host is
 * registered, and prints each item that registers:
 *
 *   watching                       once it owns the name
 *   item <bus name> <object path>  for each RegisterStatusNotifierItem
 *
 * SIGTERM and SIGINT end it. */

#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

/* GDBus checks calls against this description before it runs the callbacks, so on_call can unpack
   its string, and on_get sees declared properties, without checks of their own. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Owns its strings and frees them with g_free. The callbacks all run in the main loop's thread, so
   no lock is needed. */
static GPtrArray *items;
static GMainLoop *loop;

static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)path, (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar *given = NULL;
    g_variant_get(parameters, "(&s)", &given);
    /* An item names its object path, or a bus name with the default path. */
    const gboolean is_path = given[0] == '/';
    /* From sender :1.42, "/Tray" gives ":1.42 /Tray", while "org.example.App" gives
       "org.example.App /StatusNotifierItem". */
    gchar *entry = g_strdup_printf("%s %s", is_path ? sender : given, is_path ? given : "/StatusNotifierItem");
    printf("item %s\n", entry);
    /* Stdout is fully buffered on a pipe, so a waiting reader would not see the line without this. */
    fflush(stdout);
    /* The array now owns entry; it stays valid for the signal below, as entries are freed only at
       the end of main. */
    g_ptr_array_add(items, entry);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry), NULL);
  }
  /* Both methods end here with an empty reply; registering a host does nothing more. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *interface,
                        const gchar *property, GError **error, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)error, (void)data;
  if (strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  /* Naming the type up front keeps the array valid when no item has registered. */
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&list, "s", (const char *)g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

/* No setter is needed, as the properties are all read-only. */
static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* GDBus calls this before it requests the name, so the object is already there when clients see
   the name appear. */
static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)name;
  GDBusNodeInfo *node = data;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("watching\n");
  fflush(stdout);
}

/* Ending the loop instead of the process lets main go through its cleanup. */
static void on_lost(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus, (void)data;
  fprintf(stderr, "sni-watcher: %s is taken\n", name);
  g_main_loop_quit(loop);
}

/* GLib runs this from the main loop, not inside the signal handler, so calling GLib here is
   allowed. */
static gboolean on_quit(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(introspection, NULL);
  /* Without flags the name is neither taken from a present owner nor given up to a later one that
     asks to replace it. */
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_bus, on_name, on_lost, node, NULL);
  g_unix_signal_add(SIGTERM, on_quit, NULL);
  g_unix_signal_add(SIGINT, on_quit, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_dbus_node_info_unref(node);
  /* Comes after the loop has ended, when no callback can use the list any more. */
  g_ptr_array_free(items, TRUE);
  g_main_loop_unref(loop);
  return 0;
}
