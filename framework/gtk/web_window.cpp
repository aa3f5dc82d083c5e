#include "framework/gtk/web_window.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/log_targets.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/gtk/layer_window.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "runtime/shutdown_signals.hpp"

namespace parlavo::fw {

namespace {

constexpr const char* kHandlerName = "ipc";

bool is_local_url(std::string_view url) {
  const auto prefix = std::string(kPageOrigin) + "/";
  return url.starts_with(prefix);
}

// Main thread: the page's promise gets the answer, then the reply object is
// released.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
  if (answer.kind == Answer::Kind::TransportFault) {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    return;
  }
  const auto envelope = answer.kind == Answer::Kind::Resolved ? fmt::format(R"({{"ok":true,"value":{}}})", answer.text)
                                                              : fmt::format(R"({{"ok":false,"error":{}}})", answer.text);
  // The envelope goes as one string that the page's bridge parses: built
  // as an object here, a large answer (the settings of a dictionary of many
  // thousands of words) would be parsed in this process and then copied
  // into the page element by element.
  JSCValue* value = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

WebWindow::WebWindow(const WindowOptions& options, WebKitWebContext* context, WebKitWebView* related,
                     const std::string& init_script, const WebViewSettings& settings, std::shared_ptr<MainGate> gate,
                     WebWindowSinks sinks)
    : options_(options), gate_(std::move(gate)), sinks_(std::move(sinks)) {
  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-with-reply-received::ipc", G_CALLBACK(&WebWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
  const auto label_script = fmt::format("window.__PARLAVO_WINDOW_LABEL__ = {};", nlohmann::json(label()).dump());
  WebKitUserScript* script =
      webkit_user_script_new((label_script + init_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  WebKitSettings* view_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(view_settings, settings.developer_extras);
  webkit_settings_set_enable_write_console_messages_to_stdout(view_settings,
                                                            settings.developer_extras || settings.console_to_stdout);
  // A transparent window is always composited: drawn without compositing,
  // each update is laid over the view's kept picture, so a pixel the page
  // makes transparent again (a pill that shrinks to a shorter text, a card
  // that fades out) keeps what was there before. Compositing draws with GL,
  // Mesa's software renderer where there is no GPU: WebKit composites with
  // nothing else, and its web process opens an EGL display either way.
  const bool composited = settings.hardware_acceleration || options.transparent;
  webkit_settings_set_hardware_acceleration_policy(view_settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
  // A related view takes its context from the view it is related to.
  GObject* object = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                 "user-content-manager", content_, "settings",
                                                                 view_settings, nullptr))
                            : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                 "user-content-manager", content_, "settings",
                                                                 view_settings, nullptr));
  g_object_unref(view_settings);
  view_ = WEBKIT_WEB_VIEW(object);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_process_terminated), this);
  if (!settings.developer_extras)
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebWindow::on_context_menu), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "show", G_CALLBACK(&WebWindow::on_show), this);
  g_signal_connect(window_, "hide", G_CALLBACK(&WebWindow::on_hide), this);
  apply_attributes();
  gtk_widget_show(GTK_WIDGET(view_));

  webkit_web_view_load_uri(view_, page_url(options_.page).c_str());
  if (sinks_.shown) sinks_.shown(options_.label, false);
  if (options_.visible) gtk_widget_show(window_);
}

void WebWindow::on_show(GtkWidget*, WebWindow* self) {
  if (self->sinks_.shown) self->sinks_.shown(self->options_.label, true);
}

void WebWindow::on_hide(GtkWidget*, WebWindow* self) {
  if (self->sinks_.shown) self->sinks_.shown(self->options_.label, false);
}

WebWindow::~WebWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
  g_object_unref(content_);
}

void WebWindow::apply_attributes() {
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, options_.title.c_str());
  gtk_window_set_decorated(w, options_.decorations);
  gtk_window_set_resizable(w, options_.resizable);
  const int width = static_cast<int>(options_.inner_size.width);
  const int height = static_cast<int>(options_.inner_size.height);
  if (options_.resizable) {
    gtk_window_set_default_size(w, width, height);
    if (options_.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(options_.min_inner_size->width);
      hints.min_height = static_cast<int>(options_.min_inner_size->height);
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
  } else {
    // A web view asks for a natural height of its own; without these requests
    // a small fixed window comes out taller than asked.
    gtk_widget_set_size_request(GTK_WIDGET(view_), 1, 1);
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_set_default_size(w, width, height);
  }
  if (options_.always_on_top) gtk_window_set_keep_above(w, TRUE);
  if (options_.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
  }
  // On a compositor with layer surfaces a window above the others that never
  // takes the focus is one: a Wayland client cannot keep an ordinary window
  // above the others or unfocused.
  if (options_.always_on_top && !options_.focusable) make_overlay_layer(w);
  if (!options_.focusable) {
    // Never activated, not even by a click: no input hint, no focus on map,
    // and a window type window managers leave unfocused.
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  }
  if (options_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
}

void WebWindow::deliver(const PageEventDelivery& delivery) {
  if (!view_) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(nlohmann::json(delivery.handler_ids).dump().c_str()));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(delivery.name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(delivery.payload.text.c_str()));
  // The values travel as arguments: no script text is built from data. The
  // call only reads them and never takes the floating reference, so this
  // side holds them and lets them go once the call has been made; otherwise
  // every event (the microphone's level many times a second) would keep its
  // values for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(
      view_, "window.__PARLAVO_IPC__ && window.__PARLAVO_IPC__._deliver(ids, name, payload)", -1, arguments, nullptr,
      nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void WebWindow::reload() {
  if (view_) webkit_web_view_reload(view_);
}

bool WebWindow::local_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_local_url(uri);
}

int WebWindow::on_message(WebKitUserContentManager*, void* value_ptr, void* reply_ptr, WebWindow* self) {
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a page message must be a JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string request(text ? text : "");
  g_free(text);

  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The answer may come from any thread; it is handed to the page on the main
  // thread, and dropped when the page has moved on since.
  auto sink = [gate = self->gate_, reply, context, generation = self->generation_, sent = *self->generation_](
                  Answer answer) {
    gate->post([reply, context, generation, sent, answer = std::move(answer)] {
      if (*generation == sent) send_reply(reply, context, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  // The caller is the view the message came on, never what the message says.
  const char* uri = webkit_web_view_get_uri(self->view_);
  PageCall call{CallerContext{self->label(), self->label(), self->local_page(), uri ? uri : ""}, std::move(request),
                Responder("", std::move(sink))};
  if (self->sinks_.call) self->sinks_.call(std::move(call));
  return TRUE;
}

int WebWindow::on_decide_policy(WebKitWebView*, void* decision_ptr, int type, WebWindow* self) {
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Pages stay on the application's own scheme; external addresses go
  // through the opener.
  if (uri && is_local_url(uri)) return FALSE;
  gtk_log()->warn("window `{}`: navigation to {} refused", self->label(), uri ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, int event, WebWindow* self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  ++*self->generation_;
  if (self->sinks_.page_gone) self->sinks_.page_gone(self->label());
}

void WebWindow::on_process_terminated(WebKitWebView*, int reason, WebWindow* self) {
  // A Ctrl+C in the terminal reaches the web processes with the program: they
  // end as part of the shutdown, and a reload would only start new ones.
  if (shutdown_signal_received()) {
    gtk_log()->info("window `{}`: the web process ended with the shutdown", self->label());
    ++*self->generation_;
    if (self->sinks_.page_gone) self->sinks_.page_gone(self->label());
    return;
  }
  // Every view shares the web process: each one that loses it loads its page
  // again instead of staying blank for the rest of the run.
  gtk_log()->error("window `{}`: the web process ended ({}); reloading the page", self->label(),
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
  ++*self->generation_;
  if (self->sinks_.page_gone) self->sinks_.page_gone(self->label());
  self->reload();
}

int WebWindow::on_delete(GtkWidget*, void*, WebWindow* self) {
  bool prevented = false;
  WindowEvent event{WindowEvent::Kind::CloseRequested, self->label(), Theme::Light, [&prevented] { prevented = true; }};
  if (self->sinks_.window_event) self->sinks_.window_event(event);
  if (prevented) gtk_widget_hide(self->window_);
  return prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, WebWindow* self) {
  g_signal_handlers_disconnect_by_data(self->view_, self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  ++*self->generation_;
  self->report(WindowEvent::Kind::Destroyed);
  if (self->sinks_.page_gone) self->sinks_.page_gone(self->label());
  if (self->sinks_.destroyed) self->sinks_.destroyed(self->label());
}

int WebWindow::on_configure(GtkWidget*, void*, WebWindow* self) {
  self->report(WindowEvent::Kind::Moved);
  self->report(WindowEvent::Kind::Resized);
  return FALSE;
}

int WebWindow::on_focus_in(GtkWidget*, void*, WebWindow* self) {
  self->report(WindowEvent::Kind::Focused);
  return FALSE;
}

int WebWindow::on_context_menu(WebKitWebView*, void*, void*, void*, WebWindow*) { return TRUE; }

void WebWindow::report(WindowEvent::Kind kind) {
  if (sinks_.window_event) sinks_.window_event(WindowEvent{kind, label(), Theme::Light, {}});
}

}  // namespace parlavo::fw
