#include "framework/desktop/gio_launcher.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

#include "runtime/log.hpp"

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

// How long the file manager may take to answer before the folder is opened.
constexpr int kFileManagerLimitMs = 3000;

}  // namespace

Status GioLauncher::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return fail(fmt::format("Failed to open {}: {}", uri, error ? error->message : "unknown error"));
  }
  return {};
}

Status GioLauncher::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail(fmt::format("Failed to open {}: it does not exist", path.string()));
  return open_uri(file_uri(path));
}

Status GioLauncher::reveal(const std::filesystem::path& path) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus) {
    const std::string uri = file_uri(path);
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
  ErrorPtr error(raw);
  logger()->debug("no file manager showed {} ({}); opening its folder", path.string(),
                  error ? error->message : "no session bus");
  return open_path(path.parent_path());
}

}  // namespace parlavo::fw
