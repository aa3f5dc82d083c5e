/*
 * Puts an application's icon and menu in the desktop's tray through a GObject indicator that is
 * built and changed on the main thread. Creation gives the indicator a title, a status and an
 * empty menu, then its icon; later changes take the same way, as tasks handed to the main thread
 * that bring a Status back. A click on a menu entry runs from the GTK item, through a copy of its
 * id, to the application's handler. Where no StatusNotifier host takes the item, a subclass of the
 * indicator supplies a GtkStatusIcon that follows the indicator's signals.
 */
#include "framework/desktop/tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <chrono>
#include <fstream>

#include "framework/desktop/png_codec.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

namespace {

const auto& logger() {
  static const auto l = log::get("parlavo::framework::tray");
  return l;
}

// The wait limit on_main hands to main_.call with a task.
constexpr std::chrono::seconds kMainLimit{10};

using MenuHandler = std::function<void(std::string_view)>;

// Each item's activation carries the item's id to the application's handler.
void connect_activation(GtkWidget* widget, const std::string& id, const MenuHandler& on_menu) {
  // A heap copy of the id and the handler, owned by the signal's closure and deleted by its
  // destroy notify. The menu therefore does not depend on the item list it was built from, which
  // is gone once set_menu returns.
  struct Target {
    std::string id;
    MenuHandler on_menu;
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* target = static_cast<Target*>(data);
        // Calling an empty std::function throws, and an exception must not travel up through GTK's
        // C frames.
        if (target->on_menu) target->on_menu(target->id);
      }),
      new Target{id, on_menu}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
}

// Returns a menu with a floating reference, which its receiver takes over: app_indicator_set_menu
// for the top level, gtk_menu_item_set_submenu for a nested one. Main thread only, like the other
// GTK calls here.
GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuHandler& on_menu) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Set before the handler is connected: setting it emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        // GTK flips the check mark itself on a click, and the handler is told the id but not the
        // new state.
        connect_activation(widget, item.id, on_menu);
        break;
      case MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        // The recursion gives nested entries the same handler. The submenu's own item gets none,
        // so opening it reports nothing and its id goes unused.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items, on_menu));
        break;
      case MenuItem::Kind::Normal:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        connect_activation(widget, item.id, on_menu);
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // GTK widgets start hidden; without this the entries would not appear.
  gtk_widget_show_all(menu);
  return menu;
}

constexpr int kWatcherAnswerMs = 1000;

// Asks the session bus's watcher for one property, blocking the calling thread for up to
// kWatcherAnswerMs. No bus, no watcher, a late answer or a value of another type all count as "no
// host".
bool status_notifier_host_registered() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // NO_AUTO_START keeps the question from launching a watcher: the point is to learn whether one
  // already runs.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherAnswerMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);  // no watcher on the bus
    return false;
  }
  GVariant* value = nullptr;
  // Properties.Get wraps its value in a variant, so the reply "(v)" is opened once here. The value
  // is a reference of its own and is released apart from the reply.
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// Without a StatusNotifier host the indicator falls back to an icon in an
// XEmbed system tray. The library's own fallback renames the icon's window
// right after it was shown and docked, which makes the toolkit hide,
// unrealize and show it again with a resize of the first window still
// pending: the icon docks twice and the toolkit asserts
// ("gdk_window_thaw_toplevel_updates") on the resize's late answer. This
// fallback makes the icon once, with no renaming, and keeps it in step with
// the indicator: its picture, its title as the tooltip (every line of it),
// shown or hidden, and the menu on a click of either button.
struct ParlavoIndicator {
  // GObject needs the parent instance as the first member, so that a pointer to this struct is
  // also a valid AppIndicator pointer. The class struct below follows the same rule.
  AppIndicator parent;
};
struct ParlavoIndicatorClass {
  AppIndicatorClass parent_class;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_icon_picture(AppIndicator* indicator, GtkStatusIcon* icon) {
  // An absolute path, such as icon_file builds, is loaded from disk; other text is looked up as a
  // name in the icon theme. With no picture set, the icon is left as it is.
  const gchar* picture = app_indicator_get_icon(indicator);
  if (!picture || !*picture) return;
  if (g_path_is_absolute(picture)) {
    gtk_status_icon_set_from_file(icon, picture);
  } else {
    gtk_status_icon_set_from_icon_name(icon, picture);
  }
}

void follow_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  // Hidden for the passive status alone: both "active" and "attention" show the icon.
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void follow_title(AppIndicator* indicator, GtkStatusIcon* icon) {
  const gchar* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_title(icon, title ? title : "");
  gtk_status_icon_set_tooltip_text(icon, title ? title : "");
}

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) {
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }
}

// Builds the icon from the indicator's present state, then connects handlers both ways: the
// indicator's signals update the icon, the icon's clicks open the indicator's menu. The state is
// copied first because the signals report later changes only.
GtkStatusIcon* xembed_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  show_icon_picture(indicator, icon);
  follow_title(indicator, icon);
  follow_status(indicator, icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON,
                   G_CALLBACK(+[](AppIndicator* self, gpointer data) {
                     show_icon_picture(self, static_cast<GtkStatusIcon*>(data));
                   }),
                   icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS,
                   G_CALLBACK(+[](AppIndicator* self, const gchar*, gpointer data) {
                     follow_status(self, static_cast<GtkStatusIcon*>(data));
                   }),
                   icon);
  g_signal_connect(indicator, "notify::title", G_CALLBACK(+[](AppIndicator* self, GParamSpec*, gpointer data) {
                     follow_title(self, static_cast<GtkStatusIcon*>(data));
                   }),
                   icon);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* self, gpointer data) {
                     // "activate" names no mouse button, so the primary one, 1, is given;
                     // "popup-menu" below passes on its own.
                     pop_up_menu(self, 1, gtk_get_current_event_time(), static_cast<AppIndicator*>(data));
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon* self, guint button, guint time, gpointer data) {
                     pop_up_menu(self, button, time, static_cast<AppIndicator*>(data));
                   }),
                   indicator);
  logger()->debug("tray icon: shown in the XEmbed system tray");
  return icon;
}

void xembed_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  // Undoes the three connections whose data is the icon. They must go before the icon is released,
  // or the indicator's next signal would reach a freed object.
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(ParlavoIndicator, parlavo_indicator, APP_INDICATOR_TYPE)

void parlavo_indicator_class_init(ParlavoIndicatorClass* klass) {
  // Replacing these two class methods is the subclass's whole purpose; the rest of the behaviour
  // is inherited.
  APP_INDICATOR_CLASS(klass)->fallback = xembed_fallback;
  APP_INDICATOR_CLASS(klass)->unfallback = xembed_unfallback;
}

void parlavo_indicator_init(ParlavoIndicator*) {}

// Constructs the subclass by its type. app_indicator_new would make the stock type, with the
// library's own fallback.
AppIndicator* new_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(parlavo_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", "", nullptr));
}

}  // namespace

// The bus is asked first; the callback runs only when that finds no host, and an unset callback
// means no system tray.
bool tray_host_present(const std::function<bool()>& system_tray_present) {
  return status_notifier_host_registered() || (system_tray_present && system_tray_present());
}

// A failure on the way destroys the half-made tray, whose destructor copes with an indicator that
// was never created.
Result<std::unique_ptr<AppIndicatorTray>> AppIndicatorTray::create(MainThread& main, TrayOptions options) {
  std::unique_ptr<AppIndicatorTray> tray(new AppIndicatorTray(main, std::move(options)));
  auto* raw = tray.get();
  const auto made = tray->on_main([raw]() -> Status {
    raw->indicator_ = new_indicator(raw->options_.id);
    if (!raw->indicator_) return fail("the tray icon could not be created");
    using Check = std::function<bool()>;
    // The handler's data is a heap copy of the check, freed with the closure, so the handler does
    // not reach into the tray object.
    g_signal_connect_data(
        raw->indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
          // Losing the StatusNotifier host is not losing the tray: the
          // indicator then shows itself in an XEmbed system tray if one runs.
          if (connected) {
            logger()->info("tray host connected");
          } else if (tray_host_present(*static_cast<Check*>(data))) {
            logger()->info("tray host: no StatusNotifier host; the icon is in the system tray");
          } else {
            logger()->info("tray host gone; the menu is reachable from the main window only");
          }
        }),
        new Check(raw->options_.system_tray_present),
        [](gpointer data, GClosure*) { delete static_cast<Check*>(data); }, GConnectFlags(0));
    app_indicator_set_title(raw->indicator_, raw->options_.tooltip.c_str());
    app_indicator_set_status(raw->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // The indicator wants a menu before it registers with a tray host.
    app_indicator_set_menu(raw->indicator_, GTK_MENU(build_menu({}, raw->options_.on_menu)));
    return {};
  });
  if (!made) return std::unexpected(made.error());
  // Done after the first task, since set_icon hands over a task of its own and may first have a
  // picture to encode and write on the calling thread.
  if (tray->options_.icon) {
    if (auto icon = tray->set_icon(tray->options_.icon); !icon) return std::unexpected(icon.error());
  }
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  if (!indicator_) return;
  auto* indicator = indicator_;
  // The task captures the indicator instead of the tray. Going passive first takes the item off
  // the desktop before the reference is dropped; the result is ignored because a destructor has
  // nobody to report to.
  [[maybe_unused]] const auto done = on_main([indicator]() -> Status {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    return {};
  });
}

// Folds two layers of failure into one Status: the outer error when the call itself did not
// succeed, the inner one when the task ran and failed.
Status AppIndicatorTray::on_main(std::function<Status()> task) {
  auto result = main_.call(std::move(task), std::chrono::duration_cast<std::chrono::milliseconds>(kMainLimit));
  if (!result) return std::unexpected(result.error());
  return *result;
}

// Turns a picture into a path the indicator can load. A source path is returned unchecked; raw
// pixels are encoded as PNG and stored in the user's runtime directory, in a folder named by the
// tray's id.
Result<std::string> AppIndicatorTray::icon_file(const TrayImage& image) const {
  if (!image.source.empty()) return image.source.string();
  auto png = encode_png(image.rgba);
  if (!png) return std::unexpected(png.error());
  // The indicator takes a file: the picture is written once under a name
  // drawn from its bytes, so that each icon state has a file of its own.
  std::uint64_t hash = 1469598103934665603ull;
  // Mixes in one byte at a time; the unsigned product wraps at 64 bits. The same bytes give the
  // same name, printed below as 16 hex digits with leading zeros.
  for (const auto b : *png) hash = (hash ^ b) * 1099511628211ull;
  const auto dir = std::filesystem::path(g_get_user_runtime_dir()) / options_.id;
  const auto file = dir / fmt::format("tray-{:016x}.png", hash);
  std::error_code ec;
  // A file that is already there is taken to hold this picture and is not written again.
  if (!std::filesystem::exists(file, ec)) {
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // Also covers a folder that could not be made: the stream then fails to open and the write
    // does nothing.
    if (!out) return fail(fmt::format("cannot write the tray icon to {}", file.string()));
  }
  return file.string();
}

// No icon becomes an empty path. Encoding and writing happen before the task is handed over, so
// the main thread does only the switch.
Status AppIndicatorTray::set_icon(std::optional<TrayImage> icon) {
  std::string file;
  if (icon) {
    auto path = icon_file(*icon);
    if (!path) return std::unexpected(path.error());
    file = std::move(*path);
  }
  return on_main([this, file]() -> Status {
    app_indicator_set_icon_full(indicator_, file.c_str(), "Parlavo");
    return {};
  });
}

Status AppIndicatorTray::set_menu(std::vector<MenuItem> items) {
  return on_main([this, items = std::move(items)]() -> Status {
    // A fresh menu is built for each call; entries of the old one are not updated or reused.
    app_indicator_set_menu(indicator_, GTK_MENU(build_menu(items, options_.on_menu)));
    return {};
  });
}

Status AppIndicatorTray::set_tooltip(std::string text) {
  return on_main([this, text = std::move(text)]() -> Status {
    app_indicator_set_title(indicator_, text.c_str());
    return {};
  });
}

Status AppIndicatorTray::set_visible(bool visible) {
  return on_main([this, visible]() -> Status {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  });
}

bool AppIndicatorTray::connected() const {
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  return connected;
}

// g_object_get hands out a new reference and a newly allocated string, so both are released here.
// The result is empty while the indicator has no menu server.
std::string AppIndicatorTray::menu_object_path() const {
  GObject* server = nullptr;
  g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
  if (!server) return {};
  gchar* path = nullptr;
  g_object_get(server, "dbus-object", &path, nullptr);
  std::string out = path ? path : "";
  g_free(path);
  g_object_unref(server);
  return out;
}

}  // namespace parlavo::fw
