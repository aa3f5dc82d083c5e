/*
 * Runs a short JavaScript inside KWin by writing it to a file and having KWin's scripting object
 * load and then start it over D-Bus. A script's name is both its file name and the handle for
 * unloading it, so run_script and unload_script must be given the same folder and name. The D-Bus
 * calls are synchronous and hold up the calling thread. OwnWindowRaiser builds on them: it fills
 * this process's pid and the caption into a script and remembers the script's name, so that the
 * next call can clear it away.
 */
#include "platform/wayland/kwin/kwin_scripting.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace parlavo::platform::wayland {
namespace {

// Calls a method of KWin's scripting object and returns its reply.
Result<GVariant*> call_scripting(GDBusConnection* bus, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  // Waits up to 5000 ms for the answer. The call consumes a floating `parameters`, so callers pass
  // a fresh g_variant_new and do not free it; the reply is theirs to unref.
  GVariant* reply = g_dbus_connection_call_sync(bus, kKwinBusName, "/Scripting", "org.kde.kwin.Scripting", method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail(std::string("KWin's ") + method + ": " + take_error(error));
  return reply;
}

std::string script_path(const std::string& folder, const std::string& name) { return folder + "/" + name + ".js"; }

Status write_script(const std::string& folder, const std::string& path, const std::string& source) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot make " + folder + ": " + error.message());
  ::chmod(folder.c_str(), 0700);
  {
    // The inner block ends the stream's life, which flushes and closes the file before KWin is
    // asked to load it.
    std::ofstream out(path, std::ios::trunc);
    out << source;
    if (!out) return fail("cannot write " + path);
  }
  ::chmod(path.c_str(), 0600);
  return {};
}

std::atomic<int> script_counter{0};

}  // namespace

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

std::string script_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the cast, the bytes of a UTF-8 sequence would be negative where char is signed and
    // would be escaped as control characters; they pass through unchanged instead.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string default_script_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  return std::string(runtime) + "/parlavo";
}

std::string script_name(std::string_view kind) {
  // The counter is raised atomically before use, so two threads get different names: in process
  // 4321 the first script of kind "raise" is parlavo-raise-4321-1.
  return "parlavo-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++script_counter);
}

Status run_script(GDBusConnection* bus, const std::string& folder, const std::string& name,
                  const std::string& source) {
  const auto path = script_path(folder, name);
  if (auto written = write_script(folder, path, source); !written) return written;
  auto loaded = call_scripting(bus, "loadScript", g_variant_new("(ss)", path.c_str(), name.c_str()));
  if (!loaded) return std::unexpected(loaded.error());
  gint32 id = -1;
  g_variant_get(*loaded, "(i)", &id);
  g_variant_unref(*loaded);
  // A refusal comes as a normal reply with a negative id, not as a D-Bus error, so it needs a
  // check of its own.
  if (id < 0) return fail("KWin refused the script " + name);
  auto started = call_scripting(bus, "start", nullptr);
  if (!started) return std::unexpected(started.error());
  g_variant_unref(*started);
  return {};
}

void unload_script(GDBusConnection* bus, const std::string& folder, const std::string& name) {
  if (auto reply = call_scripting(bus, "unloadScript", g_variant_new("(s)", name.c_str()))) g_variant_unref(*reply);
  std::error_code ignored;
  std::filesystem::remove(script_path(folder, name), ignored);
}

Status OwnWindowRaiser::raise(std::string_view caption) {
  const auto folder = default_script_folder();
  if (folder.empty()) return fail("no runtime folder for the KWin script (XDG_RUNTIME_DIR)");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail("no session bus: " + take_error(error));
  std::lock_guard lock(mutex_);
  if (!previous_.empty()) unload_script(bus, folder, previous_);
  // Stored before the run, so that a script which fails halfway is still unloaded, and its file
  // removed, by the next call.
  previous_ = script_name("raise");
  // The first window of this pid is taken and a later one replaces it only when its caption
  // matches: with windows "Settings", "Main", "Log" and the caption "Main", the loop takes
  // Settings, then Main, and keeps it. Without a window of this process the script does nothing;
  // the returned status covers only loading and starting.
  const std::string source = "var pid = " + std::to_string(::getpid()) + ", caption = " + script_literal(caption) +
                             ";\n" + R"(var clients = workspace.clientList(), chosen = null;
for (var i = 0; i < clients.length; ++i) {
  if (clients[i].pid !== pid) continue;
  if (!chosen || clients[i].caption === caption) chosen = clients[i];
}
if (chosen) {
  if (chosen.minimized) chosen.minimized = false;
  workspace.activeClient = chosen;
}
)";
  auto ran = run_script(bus, folder, previous_, source);
  g_object_unref(bus);
  return ran;
}

}  // namespace parlavo::platform::wayland
