/*
 * Stands in for a desktop file manager by answering ShowItems on the session bus from a thread of
 * its own. The constructor waits until that thread has tried to claim the bus name, calls then
 * arrive on the thread's loop, and the test reads the recorded addresses under a mutex. Having its
 * own thread lets it answer while the test blocks in the code that asks.
 */
#pragma once
// A file manager on the session bus for the tests that reveal files.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlavo::fw::testing {

// A file manager on the session bus: owns org.freedesktop.FileManager1 on a
// connection and a loop of its own, and records what it was asked to show.
class FakeFileManager {
 public:
  // Returns once set-up has finished, even if it failed, so check owns_name() before relying on
  // the fake.
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owns_name_; }

  // Waits for the first ShowItems call; its addresses.
  std::vector<std::string> shown() {
    // Returns a copy taken under the lock, or an empty list if nothing arrives within ten seconds.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !shown_.empty(); });
    return shown_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    // Method calls are delivered to the context that is the thread default when the object is
    // registered, so this must come first.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A private connection, not the process-wide shared one, so it can be closed at the end
    // without affecting others.
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeFileManager*>(data);
          const gchar** uris = nullptr;
          // The strings are borrowed from `args`; only the array is allocated. They are therefore
          // copied before the array alone is freed.
          g_variant_get(args, "(^a&s&s)", &uris, nullptr);
          {
            std::lock_guard lock(self->mutex_);
            for (auto** u = uris; u && *u; ++u) self->shown_.emplace_back(*u);
          }
          g_free(uris);
          self->changed_.notify_all();
          // ShowItems has no out arguments, but the caller still waits for this empty reply.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // Requested after the object is registered, so whoever sees the name can already call it.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        // A failed request or any other answer leaves the flag false.
        owns_name_ = answer == 1;
        g_variant_unref(reply);
      }
    }
    {
      // Setting the flag under the mutex also publishes `loop_` and `owns_name_` to the
      // constructor's thread, which reads them without locking afterwards.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, owns_name_ = false;
  std::vector<std::string> shown_;
};

}  // namespace parlavo::fw::testing
