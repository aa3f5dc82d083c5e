/*
 * Tracks KWin's windows by loading a script into KWin that reports activation, minimising and
 * closing over D-Bus. start() runs a thread with its own GLib context, connection and report
 * object; a watch on KWin's bus name loads the script whenever KWin appears. Accepted reports
 * reach the take_ methods, which update the window table under mutex_ and wake wait_for.
 * activate() goes the other way, with a one-shot script run from the caller's thread. The
 * destructor has the loop thread undo its registrations before joining it and freeing the GLib
 * objects.
 */
#include "platform/wayland/kwin/kwin_active_window.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/wayland/kwin/kwin_scripting.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::wayland {
namespace {

constexpr const char* kObjectPath = "/com/parlavo/KWinWindows";
// kIntrospection spells this name out again, and the two must stay equal: the script calls this
// one, while the object is registered under the one in the XML.
constexpr const char* kInterface = "com.parlavo.KWinWindows";

// Every argument travels as a string or a boolean: callDBus turns a script's
// numbers into doubles, which would not match a declared integer.
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.parlavo.KWinWindows">
    <method name="Activated">
      <arg type="s" name="internal_id" direction="in"/>
      <arg type="s" name="resource_class" direction="in"/>
      <arg type="s" name="resource_name" direction="in"/>
      <arg type="s" name="desktop_file_name" direction="in"/>
      <arg type="s" name="pid" direction="in"/>
      <arg type="b" name="minimised" direction="in"/>
    </method>
    <method name="Minimised">
      <arg type="s" name="internal_id" direction="in"/>
      <arg type="b" name="minimised" direction="in"/>
    </method>
    <method name="Closed">
      <arg type="s" name="internal_id" direction="in"/>
    </method>
  </interface>
</node>)";

const std::shared_ptr<spdlog::logger>& kwin_log() {
  static const auto instance = log::get("parlavo_app_lib::kwin_windows");
  return instance;
}

// The reporting script, for the object on the connection named `service`.
std::string report_script(const std::string& service) {
  // Without a client the script sends Activated with an empty id, which take_activated reads as no
  // window in front. text() and !! keep the arguments to the declared strings and booleans even
  // where a property is undefined. The closing report call gives the present state at once,
  // without waiting for the user to switch windows.
  return "(function () {\n"
         "  var service = " + script_literal(service) + ";\n"
         "  var path = " + script_literal(kObjectPath) + ", iface = " + script_literal(kInterface) + ";\n"
         R"(  function text(value) { return value === undefined || value === null ? "" : String(value); }
  function report(client) {
    if (!client) {
      callDBus(service, path, iface, "Activated", "", "", "", "", "0", false);
      return;
    }
    callDBus(service, path, iface, "Activated", text(client.internalId), text(client.resourceClass),
             text(client.resourceName), text(client.desktopFileName), text(client.pid), !!client.minimized);
  }
  workspace.clientActivated.connect(report);
  workspace.clientMinimized.connect(function (client) {
    callDBus(service, path, iface, "Minimised", text(client.internalId), true);
  });
  workspace.clientUnminimized.connect(function (client) {
    callDBus(service, path, iface, "Minimised", text(client.internalId), false);
  });
  workspace.clientRemoved.connect(function (client) {
    callDBus(service, path, iface, "Closed", text(client.internalId));
  });
  report(workspace.activeClient);
})();
)";
}

// A window that closed in the meantime matches no client, and the script then changes nothing.
std::string activation_script(const std::string& internal_id) {
  return "var wanted = " + script_literal(internal_id) + ";\n" + R"(var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
  if (String(clients[i].internalId) === wanted) workspace.activeClient = clients[i];
}
)";
}

}  // namespace

// The GLib state. The destructor releases the pointers after the loop thread has been joined;
// `bus` is also used from callers' threads by activate() and bus_name().
struct KwinActiveWindow::Loop {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint watch = 0;
  std::string kwin_owner;   // loop thread only
  std::string script;       // the reporting script's name; loop thread only
  // Needed because activate() edits the list on its caller's thread while the teardown does so on
  // the loop thread.
  std::mutex activations_mutex;
  std::vector<std::string> activations;  // one-shot scripts still loaded
};

KwinActiveWindow::KwinActiveWindow(KwinActiveWindowOptions options)
    : options_(std::move(options)), loop_(std::make_unique<Loop>()) {}

// Blocks until the thread has finished its setup, so a missing bus or an absent KWin is returned
// as an error here.
Result<std::unique_ptr<KwinActiveWindow>> KwinActiveWindow::start(KwinActiveWindowOptions options) {
  if (options.script_folder.empty()) options.script_folder = default_script_folder();
  if (options.script_folder.empty()) return fail("no runtime folder for the KWin script (XDG_RUNTIME_DIR)");
  if (options.bus_address.empty()) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return fail("no session bus: " + take_error(error));
    options.bus_address = address;
    g_free(address);
  }
  std::unique_ptr<KwinActiveWindow> self(new KwinActiveWindow(std::move(options)));
  auto* loop = self->loop_.get();
  loop->context = g_main_context_new();
  loop->loop = g_main_loop_new(loop->context, FALSE);

  std::promise<Status> ready;
  auto ready_future = ready.get_future();
  KwinActiveWindow* raw = self.get();
  self->thread_ = NamedThread("kwin-windows", [raw, loop, &ready](std::stop_token) {
    // GLib delivers the connection's calls and the name watch to the context that was the thread's
    // default when they were registered. Without this they would go to the global context, which
    // this thread does not run.
    g_main_context_push_thread_default(loop->context);
    auto setup = [&]() -> Status {
      GError* error = nullptr;
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      loop->bus = g_dbus_connection_new_for_address_sync(raw->options_.bus_address.c_str(), flags, nullptr, nullptr,
                                                         &error);
      if (loop->bus == nullptr) return fail("cannot connect to the session bus: " + take_error(error));
      // With exit-on-close set, GLib would end the process when the bus connection drops.
      g_dbus_connection_set_exit_on_close(loop->bus, FALSE);

      GVariant* owned = g_dbus_connection_call_sync(
          loop->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", kKwinBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (owned == nullptr) return fail("the session bus did not answer: " + take_error(error));
      gboolean has_owner = FALSE;
      g_variant_get(owned, "(b)", &has_owner);
      g_variant_unref(owned);
      if (!has_owner) return fail("KWin is not on the session bus");

      loop->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
      if (loop->node == nullptr) return fail("the report interface: " + take_error(error));
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<KwinActiveWindow*>(data);
            // Anybody on the bus could call: only KWin's reports count.
            if (self->loop_->kwin_owner.empty() || sender == nullptr || self->loop_->kwin_owner != sender) {
              // This answers the call and gives up the invocation, so the handler must return
              // without reaching the normal reply below.
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                         "only KWin reports windows here");
              return;
            }
            const std::string_view name(method);
            if (name == "Activated") {
              const gchar *id, *klass, *resource, *desktop, *pid_text;
              gboolean minimised = FALSE;
              // The &s strings are borrowed from `parameters` and last only as long as it does.
              g_variant_get(parameters, "(&s&s&s&s&sb)", &id, &klass, &resource, &desktop, &pid_text, &minimised);
              KwinWindow window{.internal_id = id, .resource_class = klass, .resource_name = resource,
                                .desktop_file_name = desktop, .minimised = minimised != FALSE};
              const std::string_view pid(pid_text);
              // Text that does not start with a number, such as the empty string for an undefined
              // pid, leaves window.pid at its initial value.
              std::from_chars(pid.data(), pid.data() + pid.size(), window.pid);
              self->take_activated(std::move(window));
            } else if (name == "Minimised") {
              const gchar* id;
              gboolean minimised = FALSE;
              g_variant_get(parameters, "(&sb)", &id, &minimised);
              self->take_minimised(id, minimised != FALSE);
            } else if (name == "Closed") {
              const gchar* id;
              g_variant_get(parameters, "(&s)", &id);
              self->take_closed(id);
            }
            // The reply takes over the invocation and with it the parameters, so it has to come
            // after the last use of the borrowed strings.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      loop->registration = g_dbus_connection_register_object(loop->bus, kObjectPath, loop->node->interfaces[0],
                                                             &vtable, raw, nullptr, &error);
      if (loop->registration == 0) return fail("cannot offer the report object: " + take_error(error));

      // KWin's owner is known, and the script loaded, before the first
      // report can arrive; a KWin that restarts gets the script again.
      loop->watch = g_bus_watch_name_on_connection(
          loop->bus, kKwinBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
            auto* self = static_cast<KwinActiveWindow*>(data);
            auto* loop = self->loop_.get();
            // Set before the script runs, because the call handler compares each sender with it.
            // Reports are handled on this same thread, so they wait until this callback returns.
            loop->kwin_owner = owner;
            const auto& folder = self->options_.script_folder;
            if (!loop->script.empty()) unload_script(bus, folder, loop->script);
            loop->script = script_name("windows");
            // The connection requests no well-known name, so the script has to address it by its
            // unique one.
            const gchar* unique = g_dbus_connection_get_unique_name(bus);
            const Status ran = run_script(bus, folder, loop->script, report_script(unique != nullptr ? unique : ""));
            if (ran) {
              kwin_log()->debug("the KWin script {} reports the window in front", loop->script);
            } else {
              // start() does not fail for this: no reports come in, and a wait_for begun before
              // any report runs to its timeout.
              kwin_log()->warn("the window in front stays unknown: {}", ran.error().message);
            }
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<KwinActiveWindow*>(data);
            // An empty owner makes the call handler refuse every report until KWin appears again.
            self->loop_->kwin_owner.clear();
            self->loop_->script.clear();
          },
          raw, nullptr);
      // The watch's callback needs the running loop, so start() can return before the script is
      // loaded. Callers get the first state through wait_for.
      return {};
    };
    auto status = setup();
    // Read now because the next line moves the status into the promise.
    const bool ok = status.has_value();
    ready.set_value(std::move(status));
    // After a failed setup the loop is skipped and the thread ends; start() then drops the object,
    // whose destructor joins it.
    if (ok) g_main_loop_run(loop->loop);
    g_main_context_pop_thread_default(loop->context);
  });
  auto status = ready_future.get();
  if (!status) return std::unexpected(status.error());
  return self;
}

// Also runs for a failed start, so each handle is checked for null or 0 before use. Once the
// thread is joined, no callback can reach this object and the remaining steps need no lock.
KwinActiveWindow::~KwinActiveWindow() {
  auto* loop = loop_.get();
  if (thread_.joinable()) {
    // The loop thread ends its own watch, script and object, then stops.
    g_main_context_invoke(
        loop->context,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<KwinActiveWindow*>(data);
          auto* loop = self->loop_.get();
          if (loop->watch != 0) g_bus_unwatch_name(loop->watch);
          // Unloading is a request to KWin, so it is made only while KWin has an owner on the bus;
          // names that stay in the lists have their files removed below.
          if (loop->bus != nullptr && !loop->kwin_owner.empty()) {
            const auto& folder = self->options_.script_folder;
            if (!loop->script.empty()) unload_script(loop->bus, folder, loop->script);
            std::lock_guard lock(loop->activations_mutex);
            for (const auto& name : loop->activations) unload_script(loop->bus, folder, name);
            loop->activations.clear();
            loop->script.clear();
          }
          if (loop->registration != 0) g_dbus_connection_unregister_object(loop->bus, loop->registration);
          g_main_loop_quit(loop->loop);
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
  }
  // Scripts KWin could not be asked to unload (it had gone) leave no file.
  std::error_code ignored;
  // Unloaded scripts were taken off the record above, so just the others are left here. The
  // error_code overload keeps a file that is already gone from throwing in a destructor.
  if (!loop->script.empty()) std::filesystem::remove(options_.script_folder + "/" + loop->script + ".js", ignored);
  for (const auto& name : loop->activations) std::filesystem::remove(options_.script_folder + "/" + name + ".js", ignored);
  if (loop->bus != nullptr) {
    g_dbus_connection_close_sync(loop->bus, nullptr, nullptr);
    g_object_unref(loop->bus);
  }
  if (loop->node != nullptr) g_dbus_node_info_unref(loop->node);
  if (loop->loop != nullptr) g_main_loop_unref(loop->loop);
  if (loop->context != nullptr) g_main_context_unref(loop->context);
}

// An empty id clears the active window but still sets reported_, so "nothing in front" counts as
// an answer for wait_for.
void KwinActiveWindow::take_activated(KwinWindow reported) {
  {
    std::lock_guard lock(mutex_);
    reported_ = true;
    ++reports_;
    if (reported.internal_id.empty()) {
      active_.reset();
    } else {
      auto [it, added] = windows_.try_emplace(reported.internal_id);
      // A known window keeps its number while the rest of its record is replaced. If next_id_ is
      // 5, the reports A, B, A give A 5, B 6 and A 5 again; a window closed and then reported anew
      // gets a new number.
      reported.id = added ? next_id_++ : it->second.id;
      it->second = std::move(reported);
      // Taken from the map's key because `reported`, id included, has just been moved away.
      active_ = it->first;
    }
  }
  changed_.notify_all();
}

// Windows enter the table through activation, so a report about one not yet seen changes nothing
// but the count. Waiters are woken all the same.
void KwinActiveWindow::take_minimised(const std::string& internal_id, bool minimised) {
  {
    std::lock_guard lock(mutex_);
    ++reports_;
    if (auto it = windows_.find(internal_id); it != windows_.end()) it->second.minimised = minimised;
  }
  changed_.notify_all();
}

// If the closed window was in front, none is active until the next Activated report.
void KwinActiveWindow::take_closed(const std::string& internal_id) {
  {
    std::lock_guard lock(mutex_);
    ++reports_;
    windows_.erase(internal_id);
    if (active_ == internal_id) active_.reset();
  }
  changed_.notify_all();
}

std::optional<KwinWindow> KwinActiveWindow::active() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  const auto it = windows_.find(*active_);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// The table is keyed by KWin's internal id, so finding a window by its number takes a walk through
// it. The result is a copy that later reports do not change.
std::optional<KwinWindow> KwinActiveWindow::window(platform::WindowId id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [internal_id, window] : windows_) {
    if (window.id == id) return window;
  }
  return std::nullopt;
}

// Success means the script was run, not that the window has come to the front; that shows in a
// later Activated report. window() has released mutex_ before activations_mutex is taken, so this
// thread does not hold both.
Status KwinActiveWindow::activate(platform::WindowId id) {
  const auto target = window(id);
  if (!target) return fail("KWin reported no such window");
  auto* loop = loop_.get();
  std::lock_guard lock(loop->activations_mutex);
  // The one-shot scripts of earlier activations have run by now.
  for (const auto& name : loop->activations) unload_script(loop->bus, options_.script_folder, name);
  loop->activations.clear();
  const auto name = script_name("activate");
  // Recorded before it runs, so a script whose run fails is still cleaned up by the next
  // activation or the destructor.
  loop->activations.push_back(name);
  return run_script(loop->bus, options_.script_folder, name, activation_script(target->internal_id));
}

// Takes no lock: the caller must hold mutex_, as wait_for does, and locking it again here would
// deadlock. The active window appears both in `open` and in `active`.
KwinWindows KwinActiveWindow::snapshot() const {
  KwinWindows out;
  out.reports = reports_;
  for (const auto& [internal_id, window] : windows_) {
    out.open.push_back(window);
    if (active_ == internal_id) out.active = window;
  }
  return out;
}

bool KwinActiveWindow::wait_for(const std::function<bool(const KwinWindows&)>& done, Timeout timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it must judge by its argument; calling active() or window()
  // from it would deadlock. It is not asked before the first Activated report, and the result is
  // false if the time runs out with the condition still unmet.
  return changed_.wait_for(lock, timeout, [&] { return reported_ && done(snapshot()); });
}

// Gives an empty string while there is no connection or it has no unique name.
std::string KwinActiveWindow::bus_name() const {
  const gchar* name = loop_->bus != nullptr ? g_dbus_connection_get_unique_name(loop_->bus) : nullptr;
  return name != nullptr ? name : "";
}

}  // namespace parlavo::platform::wayland
