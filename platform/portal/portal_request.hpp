#pragma once
// Calls on the desktop portal (org.freedesktop.portal.Desktop) over the
// session bus. A portal method that asks the desktop answers through a
// Request object: the reply to the call carries only its path, and the
// answer comes later as the Request's `Response` signal. `call_request`
// subscribes to that signal before the call (the path is known from the
// caller's bus name and the handle token), so no answer is missed, and
// waits for it on a main context of its own: any thread may call it.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace spdlog {
class logger;
}

namespace parlavo::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// A GVariant reference owned by RAII.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectDeleter>;

Result<Connection> session_bus();

// The portal back end's log target.
const std::shared_ptr<spdlog::logger>& portal_log();

// A fresh token for a Request handle: unique within this process.
std::string request_token();

// The version the portal reports for `interface` (its `version` property);
// nothing when the portal or the interface is missing.
std::optional<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface);

// Calls `method` of `interface` with `parameters` (a floating tuple whose
// last member is the options a{sv}; its `handle_token` must be `token`) and
// returns the Response's results a{sv}. A response other than success
// (cancelled by the user, or refused) is an error naming it.
Result<Variant> call_request(GDBusConnection* bus, const char* interface, const char* method,
                             GVariant* parameters, const std::string& token,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

// Calls a portal method that answers directly; the reply tuple.
Result<Variant> call(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters);

// Closes a portal session object.
void close_session(GDBusConnection* bus, const std::string& session_handle);

}  // namespace parlavo::platform::portal
