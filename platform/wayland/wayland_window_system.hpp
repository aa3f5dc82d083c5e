#pragma once
// The windows of a Wayland desktop that tells a client nothing of the
// others' windows (no KWin script to ask): the window in front is unknown,
// so the per-program rules of delivery do not apply. Esc goes through the
// simulated keyboard like any other key.

#include <functional>

#include "platform/api/windows.hpp"

namespace parlavo::platform::wayland {

class WaylandWindowSystem final : public platform::WindowSystem {
 public:
  // `escape` taps Esc on the simulated keyboard.
  explicit WaylandWindowSystem(std::function<Status()> escape) : escape_(std::move(escape)) {}

  std::optional<platform::WindowId> foreground_window() override { return std::nullopt; }
  std::optional<pid_t> window_pid(platform::WindowId) override { return std::nullopt; }
  std::optional<std::string> process_image_path(pid_t pid) override;
  bool is_window(platform::WindowId) override { return false; }
  bool is_minimised(platform::WindowId) override { return false; }
  void activate(platform::WindowId) override {}
  Status send_escape() override;

 private:
  std::function<Status()> escape_;
};

}  // namespace parlavo::platform::wayland
