/*
 * Starts the user's default handler for an address or a path, and asks the file manager to show a
 * file. Paths are turned into file URIs, so open_path ends in the same GIO launch as open_uri,
 * with a launch context built afresh for that call. reveal tries D-Bus first and falls back to
 * open_path on the parent folder.
 */
#include "framework/desktop/gio_launcher.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <unistd.h>

#include <memory>

#include "runtime/log.hpp"
#include "runtime/user_environment.hpp"

namespace parlavo::fw {

namespace {

const auto& logger() {
  static const auto l = log::get("parlavo::framework::opener");
  return l;
}

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The handler starts in the user's environment rather than Parlavo's own
// folders (runtime/user_environment.hpp).
std::unique_ptr<GAppLaunchContext, ObjectDeleter> user_launch_context() {
  std::unique_ptr<GAppLaunchContext, ObjectDeleter> context(g_app_launch_context_new());
  // A change with a value sets the variable for the handler; one without a value removes it.
  // Parlavo's own environment stays as it is.
  for (const auto& change : runtime::user_environment_changes(environ)) {
    if (change.value)
      g_app_launch_context_setenv(context.get(), change.name.c_str(), change.value->c_str());
    else
      g_app_launch_context_unsetenv(context.get(), change.name.c_str());
  }
  return context;
}

// How long the file manager may take to answer before the folder is opened.
constexpr int kFileManagerLimitMs = 3000;

}  // namespace

Status GioLauncher::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  const auto context = user_launch_context();
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw)) {
    ErrorPtr error(raw);
    return fail(fmt::format("Failed to open {}: {}", uri, error ? error->message : "unknown error"));
  }
  return {};
}

Status GioLauncher::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error code this overload returns false instead of throwing, so a path that cannot be
  // examined is reported as not existing too.
  if (!std::filesystem::exists(path, ec))
    return fail(fmt::format("Failed to open {}: it does not exist", path.string()));
  return open_uri(file_uri(path));
}

Status GioLauncher::reveal(const std::filesystem::path& path) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus) {
    const std::string uri = file_uri(path);
    // The "^as" part of the format reads strings up to a null pointer, so the array needs its
    // final nullptr.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerLimitMs, nullptr, &raw);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // Reached when the bus connection or the call failed. raw holds that error, and ErrorPtr frees
  // it once it is logged.
  ErrorPtr error(raw);
  logger()->debug("no file manager showed {} ({}); opening its folder", path.string(),
                  error ? error->message : "no session bus");
  return open_path(path.parent_path());
}

}  // namespace parlavo::fw
