/*
 * Runs the application's windows on GTK, each a `WebWindow` kept by label in a map that belongs to
 * the main thread. Process set-up comes first, then `create` builds the web context, page script
 * and theme watcher, and `create_window` wires each window's signals to the sinks the core has
 * set. Operations from other threads check a separate, mutex-guarded set of labels and are then
 * forwarded to the main thread, where the window is looked up again. A destroyed window leaves the
 * label set at once and the map on a later turn of the loop.
 */
#include "framework/gtk/gtk_host.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <webkit2/webkit2.h>

#include "framework/gtk/bridge_script.hpp"
#include "framework/gtk/log_targets.hpp"
#include "framework/gtk/layer_window.hpp"
#include "framework/gtk/monitors.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

namespace {

Status unknown_window(std::string_view label) { return fail(fmt::format("no window labelled `{}`", label)); }

void present_with_server_time(GtkWidget* widget, const GtkHostOptions& options) {
  // Realising creates the GdkWindow, which the time stamp callback needs and which does not exist
  // before.
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const auto time = options.present_time ? options.present_time(gdk) : std::nullopt;
  gtk_window_present_with_time(GTK_WINDOW(widget), time.value_or(GDK_CURRENT_TIME));
}

// Whether GDK's display is the X server's, by its class (the X11 calls
// themselves are the platform's).
bool is_x11_display(GdkDisplay* display) {
  return display != nullptr && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display";
}

}  // namespace

// The last argument of 0 tells `setenv` to leave a variable that is already set.
void prepare_web_process_environment() {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
}

Status init_gtk_process(const std::string& program_name, const std::string& window_class, bool native_wayland) {
  // Where the windows are native, the overlays are layer surfaces, above the
  // windows and never focused. Elsewhere, Wayland desktops without the
  // layer-shell protocol included, placement and keep-above are X11's,
  // through XWayland on a Wayland session.
  const char* backends = native_wayland ? "wayland,x11" : "x11";
  // GDK reads the allowed backends when it opens the display, so this must come before
  // `gtk_init_check`. The list is in order of preference.
  gdk_set_allowed_backends(backends);
  g_set_prgname(program_name.c_str());
  // Unlike `gtk_init`, this returns false instead of ending the process when no display opens.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  gtk_log()->debug("GDK backends allowed: {}; the display is {}", backends,
                   is_x11_display(gdk_display_get_default()) ? "X11" : "Wayland");
  // After the initialisation, which sets its own class from the program
  // name (dropping, and leaking, one set before it); the windows take the
  // class when they are realised.
  gdk_set_program_class(window_class.c_str());
  return {};
}

// The gate is built from the loop, which relies on `loop_` being declared before `gate_` in the
// class.
GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)), loop_(std::make_unique<MainLoop>()), gate_(std::make_shared<MainGate>(*loop_)) {}

Result<std::unique_ptr<GtkHost>> GtkHost::create(GtkHostOptions options) {
  if (!gdk_display_get_default()) return fail("GTK is not initialised with a display");
  // The constructor is private, so `std::make_unique` cannot reach it.
  std::unique_ptr<GtkHost> host(new GtkHost(std::move(options)));
  auto context = WebContext::create(host->options_.web, host->gate_);
  if (!context) return std::unexpected(context.error());
  host->context_ = std::move(*context);
  // The order matters to the pages: the system constants come first, then the bridge, then the
  // extra script, which can therefore rely on both.
  host->init_script_ = os_constants_script(host->options_.os) + "\n" + std::string(bridge_script());
  if (!host->options_.extra_page_script.empty()) host->init_script_ += "\n" + host->options_.extra_page_script;
  // The host object stays at the same address when its `unique_ptr` is returned, so the raw
  // pointer remains good; the controller holding it is owned by the host and reset in the
  // destructor.
  GtkHost* raw = host.get();
  host->theme_ = std::make_unique<ThemeController>([raw](Theme theme) {
    if (!raw->window_event_sink_) return;
    for (const auto& [label, window] : raw->windows_)
      raw->window_event_sink_(WindowEvent{WindowEvent::Kind::ThemeChanged, label, theme, {}});
  });
  return host;
}

GtkHost::~GtkHost() {
  // Set first, because clearing the windows can fire their signals: with the flag up, the window
  // event, page-gone and shown sinks stay silent and `on_destroyed` posts nothing to the loop.
  closing_ = true;
  gate_->close();
  // The windows go before the web context their views were created with.
  windows_.clear();
  theme_.reset();
  context_.reset();
}

void GtkHost::run(std::function<void()> on_started) {
  loop_->post_to_main(std::move(on_started));
  loop_->run();
}

void GtkHost::quit() { loop_->quit(); }

Status GtkHost::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label))
    return fail(fmt::format("a window labelled `{}` already exists", options.label));
  // Every later view is related to a live one: one web process for all.
  WebKitWebView* related = nullptr;
  // Takes the first window in label order that still has a view; for the first window of all it
  // stays null.
  for (const auto& [label, window] : windows_)
    if (!related && window->view()) related = window->view();
  WebWindowSinks sinks{
      [this](PageCall call) {
        if (call_sink_) call_sink_(std::move(call));
      },
      [this](const WindowEvent& event) {
        if (window_event_sink_ && !closing_) window_event_sink_(event);
      },
      [this](std::string_view label) {
        if (page_gone_sink_ && !closing_) page_gone_sink_(label);
      },
      [this](std::string_view label) { on_destroyed(label); },
      [this](std::string_view label, bool shown) {
        if (window_shown_sink_ && !closing_) window_shown_sink_(label, shown);
      }};
  auto window = std::make_unique<WebWindow>(options, context_->get(), related, init_script_, options_.views, gate_,
                                            std::move(sinks));
  windows_.emplace(options.label, std::move(window));
  gtk_log()->debug("window `{}` created for {}", options.label, page_url(options.page));
  // The label is published only once the window is in the map, so another thread that sees it can
  // forward work that will find the window.
  std::lock_guard lock(labels_mutex_);
  labels_.insert(options.label);
  return {};
}

void GtkHost::on_destroyed(std::string_view label) {
  {
    std::lock_guard lock(labels_mutex_);
    // Dropped at once, so that calls from other threads already fail with an unknown window while
    // the object waits for its removal.
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
  }
  if (closing_) return;
  // The window object is still inside its own signal; it goes on the next turn.
  loop_->post_to_main([this, key = std::string(label)] {
    // The `destroyed` test spares a live window that might hold the same label by the time this
    // task runs.
    if (auto it = windows_.find(key); it != windows_.end() && it->second->destroyed()) windows_.erase(it);
  });
}

std::vector<std::string> GtkHost::window_labels() {
  std::lock_guard lock(labels_mutex_);
  return {labels_.begin(), labels_.end()};
}

bool GtkHost::exists(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

// Reads the map without a lock, so it is for the main thread only. A destroyed window still
// waiting for its removal counts as missing.
WebWindow* GtkHost::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed() ? nullptr : it->second.get();
}

std::optional<WindowGeometry> GtkHost::window_geometry(std::string_view label) {
  auto* window = find(label);
  if (!window) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(window->window());
  // GTK reports position and size in logical pixels, while the result is in physical ones: a
  // window at 100,50 with scale 2 is reported at 200,100.
  const int scale = gtk_widget_get_scale_factor(window->window());
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  return WindowGeometry{RectPx{x * scale, y * scale, width * scale, height * scale},
                        gtk_window_is_maximized(w) != FALSE};
}

void GtkHost::deliver_event(std::string_view label, PageEventDelivery delivery) {
  if (auto* window = find(label)) window->deliver(delivery);
}

Status GtkHost::forward(std::string_view label, std::function<void(WebWindow&)> op) {
  // This check gives the caller an immediate error on any thread. The window may still go before
  // the operation runs, so the task looks it up again and then does nothing; success means the
  // operation was forwarded, not that it took effect.
  if (!exists(label)) return unknown_window(label);
  loop_->run_on_main([this, key = std::string(label), op = std::move(op)] {
    if (auto* window = find(key)) op(*window);
  });
  return {};
}

Status GtkHost::show(std::string_view label) {
  return forward(label, [](WebWindow& w) { gtk_widget_show(w.window()); });
}

Status GtkHost::hide(std::string_view label) {
  return forward(label, [](WebWindow& w) { gtk_widget_hide(w.window()); });
}

Status GtkHost::unminimize(std::string_view label) {
  return forward(label, [](WebWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window())); });
}

Status GtkHost::maximize(std::string_view label) {
  return forward(label, [](WebWindow& w) { gtk_window_maximize(GTK_WINDOW(w.window())); });
}

Status GtkHost::focus(std::string_view label) {
  return forward(label, [this](WebWindow& w) {
    // A minimised or hidden window is first restored and shown, since presenting is meant to end
    // with it visible and focused.
    gtk_window_deiconify(GTK_WINDOW(w.window()));
    gtk_widget_show(w.window());
    present_with_server_time(w.window(), options_);
  });
}

Status GtkHost::destroy(std::string_view label) {
  // Destroys only the widget; the map entry is removed later through `on_destroyed`.
  return forward(label, [](WebWindow& w) { gtk_widget_destroy(w.window()); });
}

Status GtkHost::set_bounds_px(std::string_view label, RectPx bounds) {
  return forward(label, [bounds](WebWindow& w) {
    GtkWindow* window = GTK_WINDOW(w.window());
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window()));
    if (is_layer_window(window)) {
      // Anchored on the output the compositor picks, as placed on the
      // monitor that holds the rectangle's centre.
      const auto monitor = monitor_at(PointPx{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2});
      const RectPx area = monitor ? monitor->rect : bounds;
      place_layer_window(window, bounds, area, scale);
      return;
    }
    // GTK takes logical pixels, so 300 by 200 at scale 2 becomes 150 by 100. The lower bound of 1
    // matters because the division can reach 0, and GTK refuses a size that is not positive.
    const int width = std::max(1, bounds.width / scale), height = std::max(1, bounds.height / scale);
    // GTK sizes a non-resizable window by its size request and ignores `gtk_window_resize`, so the
    // request has to carry the new size.
    if (!w.options().resizable) gtk_widget_set_size_request(w.window(), width, height);
    gtk_window_resize(window, width, height);
    gtk_window_move(window, bounds.x / scale, bounds.y / scale);
  });
}

Status GtkHost::show_topmost_no_activate(std::string_view label) {
  return forward(label, [](WebWindow& w) {
    GtkWindow* window = GTK_WINDOW(w.window());
    // A layer surface is above the windows by its layer.
    if (is_layer_window(window)) {
      gtk_widget_show(w.window());
      return;
    }
    // Some window managers drop keep-above while a window is unmapped: set it
    // on every show. Never `present`, which would ask for focus.
    gtk_window_set_keep_above(window, TRUE);
    gtk_widget_show(w.window());
    // The GdkWindow exists only once the widget is realised, hence the test. Raising changes the
    // stacking order without asking for focus.
    if (GdkWindow* gdk = gtk_widget_get_window(w.window())) gdk_window_raise(gdk);
  });
}

// The pointer is borrowed from the window and null for an unknown or destroyed one.
GtkWidget* GtkHost::gtk_window(std::string_view label) const {
  auto* window = find(label);
  return window ? window->window() : nullptr;
}

WebKitWebView* GtkHost::web_view(std::string_view label) const {
  auto* window = find(label);
  return window ? window->view() : nullptr;
}

}  // namespace parlavo::fw
