/*
 * Runs registered hotkeys against the listener's key events on a thread of its own. Events go from
 * the listener through the registry into out_, from which try_recv() and recv_timeout() take them.
 * mutex_ guards the registry and the listener_ pointer, which callers and the dispatcher share.
 */
#include "shortcuts/hotkey_manager.hpp"

namespace parlavo::shortcuts {

HotkeyResult<HotkeyId> HotkeyRegistry::register_hotkey(const Hotkey& hotkey) {
  for (const auto& [id, registered] : hotkeys_) {
    // Equality is exact, so "ctrl+a" and "ctrl_left+a" can both be registered. As no two ids share
    // a pair, unregistering one cannot unblock another's.
    if (registered == hotkey) return std::unexpected(HotkeyError::already_registered(hotkey));
  }
  const HotkeyId id = next_id_++;
  hotkeys_.emplace(id, hotkey);
  if (blocking_) blocking_->add(hotkey);
  return id;
}

HotkeyResult<void> HotkeyRegistry::unregister(HotkeyId id) {
  const auto it = hotkeys_.find(id);
  if (it == hotkeys_.end()) return std::unexpected(HotkeyError::not_found(id));
  if (blocking_) blocking_->remove(it->second);
  hotkeys_.erase(it);
  return {};
}

std::vector<HotkeyEvent> HotkeyRegistry::dispatch(const KeyEvent& event) {
  std::vector<HotkeyEvent> out;
  if (event.is_key_down) {
    for (const auto& [id, hotkey] : hotkeys_) {
      // Auto-repeat sends more key-downs; the active_ test keeps them from giving a second press.
      if (hotkey.key == event.key && modifiers_match(hotkey.modifiers, event.modifiers) && !active_.contains(id)) {
        active_.insert(id);
        out.push_back({id, HotkeyState::Pressed});
      }
    }
    return out;
  }
  if (active_.empty()) return out;
  for (const auto& [id, hotkey] : hotkeys_) {
    if (!active_.contains(id)) continue;
    // Releasing the key ends the hotkey whatever the modifiers are; a modifier release ends it
    // once the rest no longer match. For Ctrl+Space, whichever goes up first sends the one
    // release.
    const bool released = event.key ? hotkey.key == event.key : !modifiers_match(hotkey.modifiers, event.modifiers);
    if (released) {
      active_.erase(id);
      out.push_back({id, HotkeyState::Released});
    }
  }
  return out;
}

Result<std::unique_ptr<HotkeyManager>> HotkeyManager::create(const InputHookFactory& factory,
                                                             std::shared_ptr<MenuMask> mask,
                                                             std::function<void()> on_events) {
  std::unique_ptr<HotkeyManager> self(new HotkeyManager());
  self->on_events_ = std::move(on_events);
  auto listener = KeyboardListener::create(self->blocking_, factory, std::move(mask));
  if (!listener) return std::unexpected(listener.error());
  // Taken before ownership moves into the thread's lambda.
  self->listener_ = listener->get();
  self->dispatcher_ = NamedThread("hotkey-dispatcher", [raw = self.get(), l = std::move(*listener)]() mutable {
    raw->dispatch_loop(std::move(l));
  });
  return self;
}

HotkeyManager::~HotkeyManager() {
  running_.store(false);
  {
    // The dispatcher waits for key events without a deadline: end its wait.
    std::lock_guard lock(mutex_);
    if (listener_) listener_->stop_waiting();
  }
  // Joined without mutex_, which the dispatcher still needs to clear listener_.
  if (dispatcher_.joinable()) dispatcher_.join();
}

HotkeyResult<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  // The blocking set's change callback runs under this lock, so it must not call back into the
  // manager.
  std::lock_guard lock(mutex_);
  return registry_.register_hotkey(hotkey);
}

HotkeyResult<void> HotkeyManager::unregister(HotkeyId id) {
  std::lock_guard lock(mutex_);
  return registry_.unregister(id);
}

Modifiers HotkeyManager::physical_modifiers() {
  std::lock_guard lock(mutex_);
  return listener_ ? listener_->physical_modifiers() : 0;
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() { return out_->try_pop(); }

std::optional<HotkeyEvent> HotkeyManager::recv_timeout(std::chrono::milliseconds timeout) {
  HotkeyEvent event;
  if (out_->pop_for(timeout, event) == EventQueue<HotkeyEvent>::Wait::Got) return event;
  return std::nullopt;
}

void HotkeyManager::dispatch_loop(std::unique_ptr<KeyboardListener> listener) {
  while (running_.load()) {
    auto event = listener->recv();
    if (!event) break;
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      // push() stands first so that || cannot skip it after one success.
      for (const auto& hotkey_event : registry_.dispatch(*event)) queued = out_->push(hotkey_event) || queued;
    }
    // Called outside the lock, so the callback may use the manager.
    if (queued && on_events_) on_events_();
  }
  out_->close();
  {
    std::lock_guard lock(mutex_);
    // Cleared before the listener is destroyed, so physical_modifiers() cannot reach a dead
    // object.
    listener_ = nullptr;
  }
  listener.reset();
}

}  // namespace parlavo::shortcuts
