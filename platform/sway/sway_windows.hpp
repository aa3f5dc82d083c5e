#pragma once
// The window in front on sway, from its IPC: the focused node of the tree
// at the start, then each window event ("focus", "close", ...) on a
// connection subscribed to them, read by a thread of its own
// ("sway-windows"); a workspace that takes the focus is looked up in the
// tree again (it may hold no window, or give the focus back to one without
// a window event). Questions about one window (is it still there, is it
// hidden in the scratchpad) ask the tree again on a second connection.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sway/sway_ipc.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::platform::sway {

struct SwayWindow {
  std::uint64_t id = 0;  // sway's container id
  pid_t pid = 0;
  std::string app_id;        // a native Wayland window's; empty under XWayland
  std::string x11_instance;  // WM_CLASS under XWayland
  std::string x11_class;
  bool visible = true;  // false while hidden (the scratchpad, another tab)
  bool operator==(const SwayWindow&) const = default;
};

// The focused window in a GET_TREE reply; nothing when the focus is on a
// workspace or nowhere.
std::optional<SwayWindow> focused_window(const nlohmann::json& tree);
// The window of container `id` in a GET_TREE reply.
std::optional<SwayWindow> find_window(const nlohmann::json& tree, std::uint64_t id);
// The window a window event's "container" describes.
std::optional<SwayWindow> window_of(const nlohmann::json& container);

class SwayWindows {
 public:
  // Connects to `socket_path` ($SWAYSOCK when empty) and subscribes.
  static Result<std::shared_ptr<SwayWindows>> start(std::string socket_path = {});
  ~SwayWindows();

  std::optional<SwayWindow> focused() const;
  // Asks the tree now.
  std::optional<SwayWindow> window(std::uint64_t id);
  Status focus(std::uint64_t id);
  Status run_command(std::string_view command);
  // The name of sway's binding mode now ("default" outside every mode).
  Result<std::string> binding_mode();
  // The window events seen so far (a test waits on it).
  std::uint64_t events() const;

 private:
  SwayWindows() = default;
  void listen(std::stop_token stop);
  void take_event(const nlohmann::json& event);
  void reread_focus();

  std::unique_ptr<SwayIpc> queries_;  // under queries_mutex_
  std::mutex queries_mutex_;
  std::unique_ptr<SwayIpc> events_;  // the thread's
  int wake_fd_ = -1;
  mutable std::mutex mutex_;
  std::optional<SwayWindow> focused_;
  std::uint64_t events_seen_ = 0;
  NamedThread thread_;
};

}  // namespace parlavo::platform::sway
