#pragma once
// The windows of a Wayland desktop as delivery sees them. A Wayland client
// cannot list or activate other clients' windows; the focused application
// comes from the desktop's own report where there is one (`set_focused`,
// fed by the KWin script), and is unknown otherwise. Esc goes through the
// simulated keyboard like any other key.

#include <functional>
#include <mutex>
#include <optional>

#include "delivery/platform.hpp"

namespace parlavo::platform::wayland {

struct FocusedApplication {
  delivery::WindowId window = 0;  // the desktop's own number for it, never 0
  std::optional<pid_t> pid;
  std::vector<std::string> classes;  // resource class, desktop file name
};

class WaylandWindowSystem final : public delivery::WindowSystem {
 public:
  // `escape` taps Esc on the simulated keyboard.
  explicit WaylandWindowSystem(std::function<Status()> escape) : escape_(std::move(escape)) {}

  void set_focused(std::optional<FocusedApplication> focused);

  std::optional<delivery::WindowId> foreground_window() override;
  std::optional<pid_t> window_pid(delivery::WindowId window) override;
  std::optional<std::string> process_image_path(pid_t pid) override;
  std::vector<std::string> window_class(delivery::WindowId window) override;
  bool is_window(delivery::WindowId window) override;
  bool is_minimised(delivery::WindowId) override { return false; }
  void activate(delivery::WindowId) override {}
  Status send_escape() override;

 private:
  std::function<Status()> escape_;
  std::mutex mutex_;
  std::optional<FocusedApplication> focused_;
};

}  // namespace parlavo::platform::wayland
