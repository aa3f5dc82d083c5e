#pragma once
// What the tray reads from and drives in the rest of the application. The
// shell provides the real ones; tests provide doubles. Every call may come
// from any thread unless it says otherwise.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/desktop/tray.hpp"
#include "runtime/error.hpp"

namespace parlavo::tray {

// A notice card to raise: level, translation keys, values and an optional
// action with its label key. The notice queue renders and shows it.
struct NoticeRequest {
  std::string level;  // "info", "warning", "error"
  std::string title_key, body_key;
  std::map<std::string, std::string> values;
  std::optional<std::string> action, action_label_key;

  bool operator==(const NoticeRequest&) const = default;
};

// The icon in the desktop's tray (the framework's tray service). Absent when
// it could not be created.
class TrayIconHost {
 public:
  virtual ~TrayIconHost() = default;
  // Fails for a file that is missing or not an image; the old picture stays.
  virtual Status set_icon(const std::filesystem::path& picture) = 0;
  virtual Status set_menu(std::vector<fw::MenuItem> items) = 0;
  virtual Status set_tooltip(std::string text) = 0;
  virtual Status set_visible(bool visible) = 0;
};

// The neighbours the menu and its actions reach.
class TrayNeighbours {
 public:
  virtual ~TrayNeighbours() = default;
  // The account gate: 0 first run, 1 open, 2 sign-in required.
  virtual int app_gate_mode() = 0;
  // The input devices' names in listing order.
  virtual Result<std::vector<std::string>> list_input_devices() = 0;
  // The device recording would use now; none when unknown.
  virtual std::optional<std::string> microphone_in_use() = 0;
  // The recording manager cleans, stores and applies the list.
  virtual Status apply_microphone_priority(const std::vector<std::string>& entries) = 0;
  virtual bool a_local_model_is_installed() = 0;
  virtual void cancel_current_operation() = 0;
  virtual void spawn_update_check(bool user_initiated) = 0;
  virtual void raise_notice(NoticeRequest notice) = 0;
  // Restores, shows and focuses the main window, logging its own failures.
  virtual void show_main_window() = 0;
  // The event with a null payload to the window "main" only.
  virtual Status emit_to_main_window(std::string_view event) = 0;
  // "settings-changed" with a null payload to every window.
  virtual Status emit_settings_changed() = 0;
  virtual Status copy_to_clipboard(std::string text) = 0;
  virtual Status open_url(std::string url) = 0;
  // Ends the application through the shell's exit path.
  virtual void exit_app(int code) = 0;
};

}  // namespace parlavo::tray
