/*
 * Wraps blocking calls to the desktop portal and hands back owned GLib objects or an error text.
 * call returns the direct reply, while call_request also waits for the Response signal: it
 * subscribes at the path request_path works out, makes the call, then turns a private main context
 * until on_response fills the Answer or on_timeout sets its flag. The caller puts a token from
 * request_token into the call's options and passes the same token to call_request, since the path
 * is built from it.
 */
#include "platform/portal/portal_request.hpp"

#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::platform::portal {
namespace {

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ContextDeleter {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

struct Answer {
  std::optional<std::uint32_t> code;
  Variant results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  std::uint32_t code = 2;
  GVariant* results = nullptr;
  // The @ form hands over a new reference to the results, which the Answer then owns.
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  answer->code = code;
  answer->results.reset(results);
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// The Request object's path the portal derives from the caller's unique
// name (":1.42" becomes "1_42") and the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // The path must equal the portal's own, or the Response is filtered out and the wait ends at the
  // limit.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
}

}  // namespace

const std::shared_ptr<spdlog::logger>& portal_log() {
  static const auto instance = log::get("parlavo_app_lib::platform::portal");
  return instance;
}

Result<Connection> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!bus) return fail(fmt::format("no session bus: {}", error ? error->message : "unknown error"));
  return Connection(bus);
}

std::string request_token() {
  static std::atomic<unsigned> counter{0};
  // Gives parlavo_1, parlavo_2 and so on; only letters, digits and underscores are valid in an
  // element of the object path, which the token becomes.
  return fmt::format("parlavo_{}", counter.fetch_add(1) + 1);
}

std::optional<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", interface, "version"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) return std::nullopt;
  Variant owned(reply);
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  Variant value(inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner);
}

Result<Variant> call(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) return fail(fmt::format("{}.{}: {}", interface, method, error ? error->message : "no reply"));
  return Variant(reply);
}

Result<Variant> call_request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                             const std::string& token, std::chrono::milliseconds limit) {
  // Sinking the floating tuple makes params its owner, so it is freed once on every way out and
  // the call below takes only a reference of its own.
  g_variant_ref_sink(parameters);
  Variant params(parameters);
  std::unique_ptr<GMainContext, ContextDeleter> context(g_main_context_new());
  // The subscription delivers to the context that is the thread's default at that moment, so the
  // push comes first.
  g_main_context_push_thread_default(context.get());
  Answer answer;
  const auto path = request_path(bus, token);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  // Must run before each return from here on: the subscription holds the address of the local
  // answer, and the thread's default context has to be put back.
  const auto finish = [&] {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Signals already queued for this context hold the answer's address.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  };

  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, interface, method, params.get(),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
  ErrorPtr error(raw);
  if (!reply) {
    finish();
    return fail(fmt::format("{}.{}: {}", interface, method, error ? error->message : "no reply"));
  }
  Variant owned(reply);
  bool timed_out = false;
  // The limit counts from the reply, not from the call, which may itself take up to 10 seconds:
  // with the default of 20 the whole wait can reach 30.
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
  g_source_attach(timer, context.get());
  while (!answer.code && !timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  finish();
  // An answer that arrives together with the timeout still counts, as the code is tested and not
  // the flag.
  if (!answer.code) return fail(fmt::format("{}.{}: no answer within {} ms", interface, method, limit.count()));
  if (*answer.code == 1) return fail(fmt::format("{}.{}: cancelled by the user", interface, method));
  if (*answer.code != 0) return fail(fmt::format("{}.{}: refused by the desktop", interface, method));
  return std::move(answer.results);
}

void close_session(GDBusConnection* bus, const std::string& session_handle) {
  if (session_handle.empty()) return;
  // The reply is waited for, so a session is normally gone before the caller opens another; a
  // failure is dropped.
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, session_handle.c_str(),
                                                "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace parlavo::platform::portal
