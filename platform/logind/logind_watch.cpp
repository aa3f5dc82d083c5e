/*
 * Turns logind's D-Bus signals into calls of one handler with "lock", "unlock" or "resume".
 * start_session_watch sets the handler, subscribes through connect and only then starts a thread
 * that runs the watch's GLib loop, so the handler runs on that thread. Signals that arrive before
 * the loop runs wait in the watch's context. Destroying the watch ends the loop and joins the
 * thread before it drops the subscriptions and the bus.
 */
#include "platform/logind/logind_watch.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/api/key_hook_log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::platform::logind {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

// Takes ownership of the error and frees it; a null error gives a fixed text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

struct Watch final : SessionLockWatch {
  Handler handler;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint session_signals = 0;
  guint sleep_signal = 0;
  NamedThread thread;

  Watch() = default;
  // GLib holds this object's address as callback data, so the watch must stay where it was made.
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  ~Watch() override {
    // There is no thread when connect failed, and then no loop to stop.
    if (thread.joinable()) {
      // Quit from inside the loop, so that a quit before the loop runs is
      // not lost.
      g_main_context_invoke(
          context,
          [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    // The system bus connection is shared by the process and may live on after the unref, so a
    // subscription left in place could call into a destroyed watch.
    if (bus) {
      if (session_signals) g_dbus_connection_signal_unsubscribe(bus, session_signals);
      if (sleep_signal) g_dbus_connection_signal_unsubscribe(bus, sleep_signal);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Lock and Unlock of any session: a resync is harmless when the session
  // locked was another one.
  static void on_session(GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
                         gpointer data) {
    const std::string_view name(member);
    // The interface has other signals (devices paused and resumed).
    if (name == "Lock") static_cast<Watch*>(data)->handler("lock");
    if (name == "Unlock") static_cast<Watch*>(data)->handler("unlock");
  }

  // PrepareForSleep(true) comes before sleeping, (false) after resuming.
  static void on_sleep(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                       gpointer data) {
    // Starts as TRUE so that a signal with other parameters is not taken for a resume.
    gboolean going_to_sleep = TRUE;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &going_to_sleep);
    if (!going_to_sleep) static_cast<Watch*>(data)->handler("resume");
  }

  Status connect(const std::string& address) {
    GError* error = nullptr;
    // Signals are dispatched on the context current where they are
    // subscribed: the watch's own.
    g_main_context_push_thread_default(context);
    if (address.empty()) {
      bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    } else {
      // A connection made by address is the watch's own; the message bus flag makes GIO register
      // it with the bus, which gives it a unique name.
      bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (bus) {
      // No member and no path are given, so every signal of logind's Session interface arrives,
      // from any session, and on_session picks by name.
      session_signals = g_dbus_connection_signal_subscribe(bus, kLogind, "org.freedesktop.login1.Session", nullptr,
                                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_session,
                                                           this, nullptr);
      sleep_signal = g_dbus_connection_signal_subscribe(bus, kLogind, "org.freedesktop.login1.Manager",
                                                        "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_sleep, this, nullptr);
    }
    g_main_context_pop_thread_default(context);
    if (!bus) return fail(fmt::format("cannot reach the bus of logind: {}", take_error(error)));
    // The bus answers in order: once this call is answered, the match rules
    // sent before it are in place.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(fmt::format("the bus of logind does not answer: {}", take_error(error)));
    g_variant_unref(reply);
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<SessionLockWatch>> start_session_watch(SessionLockWatch::Handler handler,
                                                              std::string bus_address) {
  auto watch = std::make_unique<Watch>();
  watch->handler = std::move(handler);
  if (auto connected = watch->connect(bus_address); !connected) return std::unexpected(connected.error());
  // The pointer stays good when the unique_ptr is moved to the caller, and the destructor joins
  // the thread before the object goes.
  auto* raw = watch.get();
  watch->thread = NamedThread("session-watch", [raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  key_hook_log()->debug("Watching logind for session lock, unlock and resume");
  return watch;
}

}  // namespace parlavo::platform::logind
