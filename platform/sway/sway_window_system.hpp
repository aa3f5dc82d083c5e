#pragma once
// The delivery's window system on sway: the window in front and its program
// as sway's IPC reports them (sway_windows.hpp), activation by a focus
// command, and Esc through the session's simulated keyboard.

#include <functional>
#include <memory>

#include "platform/api/windows.hpp"
#include "platform/sway/sway_windows.hpp"

namespace parlavo::platform::sway {

class SwayWindowSystem final : public platform::WindowSystem {
 public:
  SwayWindowSystem(std::shared_ptr<SwayWindows> windows, std::function<Status()> send_escape)
      : windows_(std::move(windows)), send_escape_(std::move(send_escape)) {}

  std::optional<platform::WindowId> foreground_window() override;
  std::optional<pid_t> window_pid(platform::WindowId window) override;
  std::optional<std::string> process_image_path(pid_t pid) override;
  // The app id of a native window; WM_CLASS's instance and class of an
  // XWayland one, as on X11.
  std::vector<std::string> window_class(platform::WindowId window) override;
  bool is_window(platform::WindowId window) override;
  bool is_minimised(platform::WindowId window) override;
  void activate(platform::WindowId window) override;
  Status send_escape() override;

 private:
  std::optional<SwayWindow> known(platform::WindowId window);
  std::shared_ptr<SwayWindows> windows_;
  std::function<Status()> send_escape_;
};

}  // namespace parlavo::platform::sway
