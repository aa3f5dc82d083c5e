#pragma once
// Light and dark for the whole process. WebKit's `prefers-color-scheme`
// follows GTK's dark preference, which is process-wide, so the latest
// explicit choice of any window applies to every page.

#include <atomic>
#include <functional>
#include <optional>

#include "framework/core/types.hpp"

namespace parlavo::fw {

class ThemeController {
 public:
  // `changed` runs on the main thread whenever the effective theme changes.
  explicit ThemeController(std::function<void(Theme)> changed);
  ~ThemeController();
  ThemeController(const ThemeController&) = delete;
  ThemeController& operator=(const ThemeController&) = delete;

  // Main thread. nullopt follows the system again.
  void set(std::optional<Theme> theme);
  Theme effective() const { return explicit_.value_or(system_.load()); }
  std::optional<Theme> explicit_choice() const { return explicit_; }
  // Any thread: the desktop's own scheme (the portal's, else the GTK theme's
  // name), whatever the program chose for its windows.
  Theme system() const { return system_.load(); }
  // Main thread. `changed` runs on the main thread when the desktop's scheme
  // changes while an explicit choice keeps the windows' theme as it was: no
  // theme change is reported then, yet what sits on the desktop's panel
  // follows the desktop.
  void on_system_change(std::function<void(Theme)> changed) { system_changed_ = std::move(changed); }

 private:
  static void on_theme_name(void* settings, void* spec, void* self);
  static void on_portal_signal(void* connection, const char* sender, const char* path, const char* interface,
                               const char* signal, void* parameters, void* self);
  void refresh_system();
  void apply();
  void follow_system();

  std::function<void(Theme)> changed_;
  std::function<void(Theme)> system_changed_;
  std::optional<Theme> explicit_;
  std::atomic<Theme> system_ = Theme::Light;
  std::optional<Theme> applied_;
  std::optional<Theme> portal_;
  unsigned long name_handler_ = 0;
  void* bus_ = nullptr;
  unsigned portal_subscription_ = 0;
};

}  // namespace parlavo::fw
