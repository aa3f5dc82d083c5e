#pragma once
// The desktop's windows as the window manager publishes them (EWMH): the
// active window, its process, whether it is minimised, and activation by a
// request to the window manager. One private connection, used under a mutex
// by whichever thread asks.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/windows.hpp"

typedef struct _XDisplay Display;

namespace parlavo::platform::x11 {

class X11WindowSystem final : public platform::WindowSystem {
 public:
  static Result<std::unique_ptr<X11WindowSystem>> open(const char* display_name = nullptr);
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  std::optional<platform::WindowId> foreground_window() override;
  std::optional<pid_t> window_pid(platform::WindowId window) override;
  std::optional<std::string> process_image_path(pid_t pid) override;
  std::vector<std::string> window_class(platform::WindowId window) override;
  bool is_window(platform::WindowId window) override;
  bool is_minimised(platform::WindowId window) override;
  void activate(platform::WindowId window) override;
  Status send_escape() override;

 private:
  struct Atoms;
  X11WindowSystem(Display* display, std::unique_ptr<Atoms> atoms);

  std::mutex mutex_;
  Display* display_;
  std::unique_ptr<Atoms> atoms_;
};

}  // namespace parlavo::platform::x11
