#pragma once
// The hook backend: one manager thread owns the hotkey manager, serves
// register and unregister requests sent over its command channel, and turns
// every hotkey event of a registered binding into one call of the shortcut
// handler (on the manager thread). Requests wait a bounded time for the
// manager's reply.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"
#include "settings/shortcut_binding.hpp"
#include "shortcuts/event_queue.hpp"
#include "shortcuts/hotkey_manager.hpp"

namespace parlavo::shortcuts {

// (binding id, key string as registered, pressed).
using ShortcutEventHandler = std::function<void(std::string_view, std::string_view, bool)>;

struct HookBackendOptions {
  std::chrono::milliseconds ready_timeout{2000};
  std::chrono::milliseconds reply_timeout{2000};
  // The menu-mask switch the hook consults; none: masking stays off.
  std::shared_ptr<MenuMask> mask;
};

// "ctrl_left+super_right", or "none".
std::string held_key_names(Modifiers held);

class HookBackend {
 public:
  // Starts the manager thread and waits for it to report ready; fails with
  // the manager thread's error ("Failed to create HotkeyManager: …").
  static Result<std::unique_ptr<HookBackend>> start(InputHookFactory factory, ShortcutEventHandler handler,
                                                    HookBackendOptions options = {});
  // Sends Shutdown and waits for the manager thread.
  ~HookBackend();
  HookBackend(const HookBackend&) = delete;
  HookBackend& operator=(const HookBackend&) = delete;

  // Registers a binding's current key string under its id, replacing an
  // earlier registration of that id. Not from the manager thread.
  Status register_binding(const settings::ShortcutBinding& binding);
  // Unregistering an id that is not registered succeeds.
  Status unregister_binding(std::string_view id);

 private:
  struct Register {
    std::string id;
    std::string key;
    std::promise<Status> reply;
  };
  struct Unregister {
    std::string id;
    std::promise<Status> reply;
  };
  struct Shutdown {};
  // Hotkey events are waiting: the manager drains them at once instead of
  // at the end of its command wait.
  struct Wake {};
  using Command = std::variant<Register, Unregister, Shutdown, Wake>;

  HookBackend() = default;
  Status request(Command command, std::future<Status> reply, std::string_view what);

  HookBackendOptions options_;
  std::shared_ptr<EventQueue<Command>> commands_ = std::make_shared<EventQueue<Command>>();
  NamedThread manager_thread_;
};

}  // namespace parlavo::shortcuts
