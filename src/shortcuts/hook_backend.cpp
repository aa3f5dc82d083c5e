/*
 * Runs global hotkeys on a dedicated thread and lets other threads register and unregister
 * bindings by message. A request carries a promise through the command queue; the manager thread
 * acts on it and fulfils the promise, while the caller waits on the matching future for a bounded
 * time. Hotkey events come the other way: a wake in the same queue rouses the thread, which drains
 * the events and calls the handler before it takes the next command. The two tables need no lock
 * because only that thread uses them.
 */
#include "shortcuts/hook_backend.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "runtime/log.hpp"
#include "shortcuts/log_targets.hpp"

namespace parlavo::shortcuts {

namespace {

// The manager thread's own state: the hotkey manager and the two tables,
// touched by no other thread.
class ManagerLoop {
 public:
  ManagerLoop(std::unique_ptr<HotkeyManager> manager, ShortcutEventHandler handler, HookBackendOptions options)
      : manager_(std::move(manager)), handler_(std::move(handler)), options_(std::move(options)) {}

  void handle(const HotkeyEvent& event) {
    const auto it = bindings_by_id_.find(event.id);
    // An event can still be waiting after its hotkey was unregistered; with no table entry it is
    // dropped.
    if (it == bindings_by_id_.end()) return;
    const auto& [binding, key] = it->second;
    const bool pressed = event.state == HotkeyState::Pressed;
    key_hook_log()->debug("zindle-keys event: binding={}, hotkey={}, state={}", binding, key,
                          pressed ? "Pressed" : "Released");
    // A key reported up while still held (or the other way round) is the
    // first thing to look at when a hotkey sticks.
    if (!pressed && key_hook_log()->should_log(spdlog::level::info)) {
      // Read only when the info line will be written, and at the time of handling, which may be
      // later than the release itself.
      const Modifiers held = manager_->physical_modifiers();
      key_hook_log()->info("zindle-keys release: binding={}, hotkey={}, physically held={}, menu mask={}", binding, key,
                           held_key_names(held), options_.mask && options_.mask->enabled() ? "on" : "off");
    }
    handler_(binding, key, pressed);
  }

  Status register_binding(const std::string& id, const std::string& key) {
    // One id holds one hotkey at most, so the earlier one goes first: moving an id from ctrl+space
    // to alt+space unregisters ctrl+space before alt+space is parsed. A failure after this point
    // leaves the id without a registration.
    if (ids_by_binding_.contains(id)) {
      if (auto off = unregister_binding(id); !off) return off;
    }
    auto hotkey = parse_hotkey(key);
    if (!hotkey) return fail(fmt::format("Failed to parse hotkey '{}': {}", key, hotkey.error().message));
    auto hotkey_id = manager_->register_hotkey(*hotkey);
    if (!hotkey_id) return fail(fmt::format("Failed to register hotkey: {}", hotkey_id.error().message));
    // Both tables are filled only once the manager has accepted the hotkey: this one finds it by
    // binding id for unregistering, the other finds the binding when an event arrives.
    ids_by_binding_[id] = *hotkey_id;
    bindings_by_id_[*hotkey_id] = {id, key};
    key_hook_log()->debug("Registered zindle-keys shortcut: {} -> Hotkey {{ modifiers: {:#x}, key: {} }}", id,
                          hotkey->modifiers, hotkey->key ? std::string(key_display_name(*hotkey->key)) : "None");
    return {};
  }

  Status unregister_binding(const std::string& id) {
    const auto it = ids_by_binding_.find(id);
    if (it == ids_by_binding_.end()) return {};
    const HotkeyId hotkey_id = it->second;
    ids_by_binding_.erase(it);
    if (auto off = manager_->unregister(hotkey_id); !off) {
      return fail(fmt::format("Failed to unregister hotkey: {}", off.error().message));
    }
    bindings_by_id_.erase(hotkey_id);
    key_hook_log()->debug("Unregistered zindle-keys shortcut: {}", id);
    return {};
  }

  HotkeyManager& manager() { return *manager_; }

 private:
  std::unique_ptr<HotkeyManager> manager_;
  ShortcutEventHandler handler_;
  HookBackendOptions options_;
  std::unordered_map<std::string, HotkeyId> ids_by_binding_;
  std::unordered_map<HotkeyId, std::pair<std::string, std::string>> bindings_by_id_;
};

}  // namespace

// Names follow the table's order, not the order of pressing: right shift and left alt held give
// "alt_left+shift_right".
std::string held_key_names(Modifiers held) {
  static constexpr std::pair<Modifiers, std::string_view> kOrder[] = {
      {mods::CTRL_LEFT, "ctrl_left"},   {mods::CTRL_RIGHT, "ctrl_right"}, {mods::SUPER_LEFT, "super_left"},
      {mods::SUPER_RIGHT, "super_right"}, {mods::ALT_LEFT, "alt_left"},     {mods::ALT_RIGHT, "alt_right"},
      {mods::SHIFT_LEFT, "shift_left"}, {mods::SHIFT_RIGHT, "shift_right"}};
  std::string out;
  for (const auto& [bit, name] : kOrder) {
    if (!(held & bit)) continue;
    if (!out.empty()) out += '+';
    out += name;
  }
  return out.empty() ? "none" : out;
}

Result<std::unique_ptr<HookBackend>> HookBackend::start(InputHookFactory factory, ShortcutEventHandler handler,
                                                        HookBackendOptions options) {
  std::unique_ptr<HookBackend> self(new HookBackend());
  self->options_ = options;
  std::promise<Status> ready;
  auto ready_future = ready.get_future();
  // The thread holds its own share of the queue and its own copy of the options, so it reads
  // nothing through the backend object.
  self->manager_thread_ = NamedThread("hook-manager", [commands = self->commands_, factory = std::move(factory), options,
                                       handler = std::move(handler), ready = std::move(ready)]() mutable {
    const auto& mask = options.mask;
    key_hook_log()->info("zindle-keys manager thread started");
    auto manager = HotkeyManager::create(factory, mask, [commands] { commands->push(Wake{}); });
    if (!manager) {
      const auto text = fmt::format("Failed to create HotkeyManager: {}", manager.error().message);
      key_hook_log()->error("{}", text);
      // Closed before the answer is given, so a start that has already stopped waiting still
      // leaves a backend whose later requests fail at once.
      commands->close();
      ready.set_value(fail(text));
      return;
    }
    ready.set_value({});
    ManagerLoop loop(std::move(*manager), std::move(handler), std::move(options));
    for (;;) {
      while (auto event = loop.manager().try_recv()) loop.handle(*event);
      // Every batch of hotkey events pushes a wake-up, so waiting for the
      // next command without a deadline misses no event and keeps an idle
      // thread asleep.
      Command command;
      if (commands->pop(command) == EventQueue<Command>::Wait::Closed) {
        key_hook_log()->info("Command channel disconnected, shutting down");
        break;
      }
      if (auto* reg = std::get_if<Register>(&command)) {
        reg->reply.set_value(loop.register_binding(reg->id, reg->key));
      } else if (auto* unreg = std::get_if<Unregister>(&command)) {
        unreg->reply.set_value(loop.unregister_binding(unreg->id));
      } else if (std::holds_alternative<Wake>(command)) {
        continue;
      } else {
        key_hook_log()->info("zindle-keys manager thread shutting down");
        break;
      }
    }
    // Later requests fail at once instead of waiting for a reply.
    commands->close();
    key_hook_log()->info("zindle-keys manager thread stopped");
  });
  if (ready_future.wait_for(options.ready_timeout) == std::future_status::ready) {
    if (auto started = ready_future.get(); !started) {
      self->manager_thread_.join();
      return std::unexpected(started.error());
    }
  }
  // No answer in time: go on as if started; requests wait in the channel.
  return self;
}

// Shutdown queues behind earlier requests, which are therefore still taken first; closing
// afterwards refuses new ones.
HookBackend::~HookBackend() {
  commands_->push(Shutdown{});
  commands_->close();
  if (manager_thread_.joinable()) manager_thread_.join();
}

// Shared by both kinds of request. On the manager thread it would wait for a reply that only this
// same thread can give, until reply_timeout (2000 ms by default) runs out. A timeout does not
// withdraw the command, which may still be carried out later.
Status HookBackend::request(Command command, std::future<Status> reply, std::string_view what) {
  if (!commands_->push(std::move(command))) return fail(fmt::format("Failed to send {} command", what));
  if (reply.wait_for(options_.reply_timeout) != std::future_status::ready) {
    return fail(fmt::format("Timed out waiting for the {} response", what));
  }
  try {
    return reply.get();
  } catch (const std::future_error&) {  // the manager ended without answering
    return fail(fmt::format("Timed out waiting for the {} response", what));
  }
}

Status HookBackend::register_binding(const settings::ShortcutBinding& binding) {
  Register command{binding.id, binding.current_binding, {}};
  // Taken before the move, since afterwards the promise belongs to the queued command.
  auto reply = command.reply.get_future();
  return request(std::move(command), std::move(reply), "register");
}

Status HookBackend::unregister_binding(std::string_view id) {
  Unregister command{std::string(id), {}};
  auto reply = command.reply.get_future();
  return request(std::move(command), std::move(reply), "unregister");
}

}  // namespace parlavo::shortcuts
