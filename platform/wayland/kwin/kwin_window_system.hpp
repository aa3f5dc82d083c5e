#pragma once
// The delivery's window system on KDE Plasma's Wayland session: the window in
// front and its program as the KWin script reports them
// (kwin_active_window.hpp), activation through KWin, and Esc through the key
// path the session has (Wayland gives a client no way to send keys of its
// own).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/windows.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"

namespace parlavo::platform::wayland {

class KwinWindowSystem final : public platform::WindowSystem {
 public:
  KwinWindowSystem(std::shared_ptr<KwinActiveWindow> windows, std::function<Status()> send_escape)
      : windows_(std::move(windows)), send_escape_(std::move(send_escape)) {}

  std::optional<platform::WindowId> foreground_window() override;
  std::optional<pid_t> window_pid(platform::WindowId window) override;
  std::optional<std::string> process_image_path(pid_t pid) override;
  // The app id first, as WM_CLASS's instance comes first on X11, then what
  // else names the program (the X11 class, the desktop file's name).
  std::vector<std::string> window_class(platform::WindowId window) override;
  bool is_window(platform::WindowId window) override;
  bool is_minimised(platform::WindowId window) override;
  void activate(platform::WindowId window) override;
  Status send_escape() override;

 private:
  std::shared_ptr<KwinActiveWindow> windows_;
  std::function<Status()> send_escape_;
};

}  // namespace parlavo::platform::wayland
