#pragma once
// The host on a Linux desktop: GTK 3 windows holding WebKitGTK views that
// share one web context, profile and web process, on X11 or, on KDE
// Plasma's Wayland session, natively on Wayland.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/host.hpp"
#include "framework/core/runtime.hpp"
#include "framework/gtk/main_gate.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/theme.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/gtk/web_window.hpp"
#include "framework/protocol/os_constants.hpp"

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace parlavo::fw {

// What the web processes this process starts read from the environment, set
// before any thread runs (the variables are read by the web processes, which
// inherit the environment): the tiles of the composited windows (the
// transparent overlays) are painted by the processor, not on the GL context,
// whose glyph and path atlases and tile textures the web process otherwise
// keeps, in its own memory under Mesa's software renderer, for the rest of
// its life after the overlay's first show. Those windows are small; their
// compositing stays on GL. The script engine's collector marks on the
// collecting thread alone: the pages' heaps are small, and its pool of seven
// helper threads, started for a collection and ended some seconds after it,
// woke about seventy times for each collection of an idle page. A value the
// user set stands.
void prepare_web_process_environment();

// Process set-up for a desktop start: the GDK backends of the session
// (Wayland first where the windows are `native_wayland`, which the platform
// decides: the overlays are layer surfaces there; X11 only elsewhere), the
// program's name and window class, then GTK. Call once on the main thread
// before anything else touches GDK. An error (no display) is fatal for a
// normal start.
Status init_gtk_process(const std::string& program_name, const std::string& window_class,
                        bool native_wayland = false);

struct GtkHostOptions {
  WebContextOptions web;
  OsConstants os;
  WebViewSettings views;
  // Added to every page after the bridge, at document start (the desktop
  // tests' page watch); empty in a normal start.
  std::string extra_page_script;
  // The windowing system's time stamp for presenting a realised window, so
  // that the window manager takes the present as the user's own and gives
  // the window the focus (the platform's, on X11); none: the current
  // event's time.
  std::function<std::optional<std::uint32_t>(GdkWindow*)> present_time;
};

class GtkHost final : public Host {
 public:
  // Main thread, after init_gtk_process.
  static Result<std::unique_ptr<GtkHost>> create(GtkHostOptions options);
  ~GtkHost() override;

  MainLoop& loop() override { return *loop_; }
  void run(std::function<void()> on_started) override;
  void quit() override;
  void set_call_sink(std::function<void(PageCall)> sink) override { call_sink_ = std::move(sink); }
  void set_window_event_sink(std::function<void(const WindowEvent&)> sink) override {
    window_event_sink_ = std::move(sink);
  }
  void set_page_gone_sink(std::function<void(std::string_view)> sink) override { page_gone_sink_ = std::move(sink); }
  void set_window_shown_sink(std::function<void(std::string_view, bool)> sink) override {
    window_shown_sink_ = std::move(sink);
  }
  Status create_window(const WindowOptions& options) override;
  std::vector<std::string> window_labels() override;
  std::optional<WindowGeometry> window_geometry(std::string_view label) override;
  void deliver_event(std::string_view label, PageEventDelivery delivery) override;

  // Window operations: any thread (forwarded to the main thread, where they
  // run in order); an unknown label is an error.
  Status show(std::string_view label);
  Status hide(std::string_view label);
  Status unminimize(std::string_view label);
  Status maximize(std::string_view label);
  // Brings the window to the front with the X server's time, which passes
  // focus-stealing prevention when asked from the tray or a second start.
  Status focus(std::string_view label);
  Status destroy(std::string_view label);
  // Position and size in physical pixels; never activates.
  Status set_bounds_px(std::string_view label, RectPx bounds);
  // Keep-above and shown without taking focus (the overlays, on every show).
  Status show_topmost_no_activate(std::string_view label);
  // Any thread.
  bool exists(std::string_view label) const;

  // Main thread. The theme is process-wide: the latest explicit choice of a
  // window applies to every page; nullopt follows the system.
  void set_theme(std::optional<Theme> theme) { theme_->set(theme); }
  Theme theme() const { return theme_->effective(); }
  // Any thread: the desktop's scheme, which the windows' theme may override.
  Theme system_theme() const { return theme_->system(); }
  // Main thread: `changed` runs when the desktop's scheme changes while the
  // windows keep an explicit theme (no window reports a theme change then).
  void on_system_theme_change(std::function<void(Theme)> changed) { theme_->on_system_change(std::move(changed)); }

  // Main thread; the toolkit objects of a window, for tests and the window
  // service.
  GtkWidget* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

 private:
  explicit GtkHost(GtkHostOptions options);
  Status forward(std::string_view label, std::function<void(WebWindow&)> op);
  WebWindow* find(std::string_view label) const;
  void on_destroyed(std::string_view label);

  GtkHostOptions options_;
  std::unique_ptr<MainLoop> loop_;
  std::shared_ptr<MainGate> gate_;
  std::unique_ptr<WebContext> context_;
  std::unique_ptr<ThemeController> theme_;
  std::string init_script_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  // The labels of live windows, for the checks of other threads.
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;
  std::function<void(PageCall)> call_sink_;
  std::function<void(const WindowEvent&)> window_event_sink_;
  std::function<void(std::string_view)> page_gone_sink_;
  std::function<void(std::string_view, bool)> window_shown_sink_;
  bool closing_ = false;
};

}  // namespace parlavo::fw
