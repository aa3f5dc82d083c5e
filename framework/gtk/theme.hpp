#pragma once
// Light and dark for the whole process. WebKit's `prefers-color-scheme`
// follows GTK's dark preference, which is process-wide, so the latest
// explicit choice of any window applies to every page.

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
  Theme effective() const { return explicit_.value_or(system_); }
  std::optional<Theme> explicit_choice() const { return explicit_; }
  Theme system() const { return system_; }

 private:
  static void on_theme_name(void* settings, void* spec, void* self);
  static void on_portal_signal(void* connection, const char* sender, const char* path, const char* interface,
                               const char* signal, void* parameters, void* self);
  void refresh_system();
  void apply();

  std::function<void(Theme)> changed_;
  std::optional<Theme> explicit_;
  Theme system_ = Theme::Light;
  std::optional<Theme> applied_;
  std::optional<Theme> portal_;
  unsigned long name_handler_ = 0;
  void* bus_ = nullptr;
  unsigned portal_subscription_ = 0;
};

}  // namespace parlavo::fw
