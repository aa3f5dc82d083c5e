#pragma once
// The tray icon through AppIndicator (StatusNotifierItem): an icon, a menu
// built from the application's menu model, and a title. The desktop opens
// the menu itself, so the application never learns of clicks on the icon, and
// the title is the nearest thing to a tooltip (many desktops show nothing).
// Any thread; calls from other threads wait for the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/main_thread.hpp"
#include "framework/core/types.hpp"
#include "runtime/error.hpp"

typedef struct _AppIndicator AppIndicator;

namespace parlavo::fw {

struct MenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id, text;
  bool checked = false, enabled = true;
  std::vector<MenuItem> items;  // a submenu's entries
};

struct TrayImage {
  std::filesystem::path source;  // used as it is when set
  RgbaImage rgba;                // otherwise written once to a file
};

struct TrayOptions {
  std::string id, tooltip;
  std::optional<TrayImage> icon;
  std::function<void(std::string_view item_id)> on_menu;  // main thread
  // Whether the desktop's XEmbed system tray, which the indicator falls back
  // to, is there (main thread); unset where the platform has none.
  std::function<bool()> system_tray_present;
};

// True when the desktop has a tray host that shows an item: a StatusNotifier
// host registered with the session bus's watcher, or the system tray the
// indicator falls back to, as `system_tray_present` tells. Without either,
// an item exists that nobody can see. Main thread.
bool tray_host_present(const std::function<bool()>& system_tray_present);

class AppIndicatorTray {
 public:
  // On the main thread of `main`, which outlives the tray.
  static Result<std::unique_ptr<AppIndicatorTray>> create(MainThread& main, TrayOptions options);
  ~AppIndicatorTray();

  Status set_icon(std::optional<TrayImage> icon);
  Status set_menu(std::vector<MenuItem> items);  // replaces the whole menu
  Status set_tooltip(std::string text);
  Status set_visible(bool visible);

  // True while a desktop's tray host shows the item.
  bool connected() const;
  // The D-Bus path the menu is exported under (for tests).
  std::string menu_object_path() const;

 private:
  AppIndicatorTray(MainThread& main, TrayOptions options) : main_(main), options_(std::move(options)) {}
  Status on_main(std::function<Status()> task);
  Result<std::string> icon_file(const TrayImage& image) const;

  MainThread& main_;
  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace parlavo::fw
