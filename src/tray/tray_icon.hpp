#pragma once
// The tray icon's picture: the one way to change the tray state
// (change_tray_icon), the picture for a state and theme, showing and hiding
// the icon, and the window events the tray answers (a close hides the
// window; a theme change re-tints the picture).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tray/services.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_state.hpp"

namespace parlavo::tray {

// "resources/tray_<state>[_dark].png"; "_dark" (dark pictures) on a light
// taskbar, the learning picture in place of the waiting one while a field
// watch runs.
std::string tray_picture(TrayIconState state, bool light_theme, bool field_watch_running);

// The desktop's theme: the system's colour scheme when it states one, else
// the main window's, else none.
class SystemTheme {
 public:
  virtual ~SystemTheme() = default;
  virtual std::optional<bool> system_is_light() = 0;
  virtual std::optional<bool> main_window_is_light() = 0;
};

// The hotkey's Super and Alt keys and the key that masks their release.
// On X11 nothing opens a menu on their release, so the shell's backend may
// do nothing.
class MenuKeyMask {
 public:
  virtual ~MenuKeyMask() = default;
  virtual bool menu_keys_down() = 0;
  // The number of key events injected (2 when the press and release went out).
  virtual int inject_mask_key() = 0;
};

// The window host's side of the window events.
class TrayWindows {
 public:
  virtual ~TrayWindows() = default;
  virtual Status hide(std::string_view label) = 0;
  virtual void apply_caption_colour(std::string_view label, bool light) = 0;
};

struct TrayIconConfig {
  std::shared_ptr<TrayShared> shared;
  std::shared_ptr<TrayMenu> menu;
  std::shared_ptr<TrayIconHost> icon;  // null: the icon could not be created
  std::shared_ptr<SystemTheme> theme;
  std::shared_ptr<MenuKeyMask> mask;  // may be null
  std::shared_ptr<TrayWindows> windows;
  // Clears the remembered window of the dictation start; may be empty.
  std::function<void()> clear_start_window;
  // The folder that "resources/…" is resolved against.
  std::filesystem::path resource_dir;
};

enum class WindowEventKind { CloseRequested, ThemeChanged, Other };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool light = false;  // the new theme, for ThemeChanged
};

class TrayIcon {
 public:
  explicit TrayIcon(TrayIconConfig config);

  void change_tray_icon(TrayIconState state);
  void refresh_tray_icon();
  bool is_light_theme();
  void set_tray_visibility(bool visible);
  // True when the event was handled here (a close turned into a hide).
  bool on_window_event(std::string_view window_label, const WindowEvent& event);

 private:
  // Sets the picture for `state` (an error is logged and the old one stays);
  // its relative path.
  std::string apply_picture(TrayIconState state);

  TrayIconConfig config_;
  std::atomic<bool> mask_active_{false};
};

}  // namespace parlavo::tray
