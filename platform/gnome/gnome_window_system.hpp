#pragma once
// The delivery's window system on GNOME Shell's Wayland session, which
// tells a client nothing of the other windows: the program in front is the
// accessibility bus's application whose window is active (its name and
// pid). Where none shows an active window (a program without
// accessibility, or the bus not answering in time), the program in front
// is unknown: the default paste method, no exclusion matched, said in the
// log. Windows cannot be activated from here; Esc goes through the
// session's simulated keyboard.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/windows.hpp"

namespace parlavo::platform::atspi {
class AtspiActor;
}

namespace parlavo::platform::gnome {

struct FocusedApplication {
  std::string name;  // the application's accessible name
  pid_t pid = 0;
};

// The application with an active window, searched on the actor thread
// within `budget`: the window the bus last announced active if it still is,
// else the first application on the bus that shows an active window;
// nothing when none does in time.
std::optional<FocusedApplication> focused_application(const std::shared_ptr<atspi::AtspiActor>& actor,
                                                      std::chrono::milliseconds budget);

// The walk alone: the first application on the bus, in the bus's order,
// that shows an active window, searched on the actor thread within
// `budget`.
std::optional<FocusedApplication> application_with_active_window(const std::shared_ptr<atspi::AtspiActor>& actor,
                                                                 std::chrono::milliseconds budget);

class AtspiWindowSystem final : public platform::WindowSystem {
 public:
  AtspiWindowSystem(std::shared_ptr<atspi::AtspiActor> actor, std::function<Status()> send_escape,
                    std::chrono::milliseconds budget = std::chrono::milliseconds(300))
      : actor_(std::move(actor)), send_escape_(std::move(send_escape)), budget_(budget) {}

  // The window id is the application's pid.
  std::optional<platform::WindowId> foreground_window() override;
  std::optional<pid_t> window_pid(platform::WindowId window) override;
  std::optional<std::string> process_image_path(pid_t pid) override;
  // The application's accessible name.
  std::vector<std::string> window_class(platform::WindowId window) override;
  bool is_window(platform::WindowId window) override;
  bool is_minimised(platform::WindowId) override { return false; }
  void activate(platform::WindowId) override {}
  Status send_escape() override;

 private:
  std::shared_ptr<atspi::AtspiActor> actor_;
  std::function<Status()> send_escape_;
  std::chrono::milliseconds budget_;
  std::mutex mutex_;
  std::optional<FocusedApplication> last_;  // the last one found in front
};

}  // namespace parlavo::platform::gnome
