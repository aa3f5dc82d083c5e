#pragma once
// One window of the application: a GTK toplevel holding a web view of the
// shared context, its command bridge and its event delivery.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/command/router.hpp"
#include "framework/core/window.hpp"
#include "framework/event/event_hub.hpp"
#include "framework/gtk/main_gate.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace parlavo::fw {

// What a window reports to its host; all on the main thread.
struct WebWindowSinks {
  std::function<void(PageCall)> call;
  std::function<void(const WindowEvent&)> window_event;
  std::function<void(std::string_view label)> page_gone;
  std::function<void(std::string_view label)> destroyed;  // the toplevel is gone
  std::function<void(std::string_view label, bool shown)> shown;
};

struct WebViewSettings {
  bool developer_extras = false;        // inspector, context menu, console on stdout
  bool hardware_acceleration = false;   // off: no GL for opaque windows (transparent ones are composited)
  bool console_to_stdout = false;       // console lines on standard output, without the inspector
};

class WebWindow {
 public:
  // Main thread. `related` is the first window's view: every view then
  // shares one web process.
  WebWindow(const WindowOptions& options, WebKitWebContext* context, WebKitWebView* related,
            const std::string& init_script, const WebViewSettings& settings, std::shared_ptr<MainGate> gate,
            WebWindowSinks sinks);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return options_.label; }
  const WindowOptions& options() const { return options_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool destroyed() const { return window_ == nullptr; }

  void deliver(const PageEventDelivery& delivery);
  void reload();

 private:
  static int on_message(WebKitUserContentManager*, void* value, void* reply, WebWindow* self);
  static int on_decide_policy(WebKitWebView*, void* decision, int type, WebWindow* self);
  static void on_load_changed(WebKitWebView*, int event, WebWindow* self);
  static void on_process_terminated(WebKitWebView*, int reason, WebWindow* self);
  static int on_delete(GtkWidget*, void*, WebWindow* self);
  static void on_destroy(GtkWidget*, WebWindow* self);
  static int on_configure(GtkWidget*, void*, WebWindow* self);
  static int on_focus_in(GtkWidget*, void*, WebWindow* self);
  static void on_show(GtkWidget*, WebWindow* self);
  static void on_hide(GtkWidget*, WebWindow* self);
  static int on_context_menu(WebKitWebView*, void*, void*, void*, WebWindow* self);

  void apply_attributes();
  void report(WindowEvent::Kind kind);
  bool local_page() const;

  WindowOptions options_;
  std::shared_ptr<MainGate> gate_;
  WebWindowSinks sinks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Changes when the page commits a new load; answers for an older page are
  // dropped.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace parlavo::fw
