#pragma once
// The hotkey manager: registrations of hotkeys under ids, and the dispatcher
// that turns the listener's key events into presses and releases of the
// registered combinations. Every registered combination is also in the
// blocking set, so the hook keeps it from the application in front.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/named_thread.hpp"
#include "shortcuts/event_queue.hpp"
#include "shortcuts/keyboard_listener.hpp"

namespace parlavo::shortcuts {

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  HotkeyId id = 0;
  HotkeyState state = HotkeyState::Pressed;

  bool operator==(const HotkeyEvent&) const = default;
};

// The registrations and which of them are held; not thread-safe by itself.
class HotkeyRegistry {
 public:
  explicit HotkeyRegistry(std::shared_ptr<BlockingSet> blocking) : blocking_(std::move(blocking)) {}

  // Ids count up from 0 and are never reused.
  HotkeyResult<HotkeyId> register_hotkey(const Hotkey& hotkey);
  // An id unregistered while held gets no release.
  HotkeyResult<void> unregister(HotkeyId id);
  std::vector<HotkeyEvent> dispatch(const KeyEvent& event);

 private:
  std::shared_ptr<BlockingSet> blocking_;
  std::unordered_map<HotkeyId, Hotkey> hotkeys_;
  std::unordered_set<HotkeyId> active_;
  HotkeyId next_id_ = 0;
};

class HotkeyManager {
 public:
  // `on_events` runs on the dispatcher after it queued events (a consumer
  // that waits on something else can be woken by it).
  static Result<std::unique_ptr<HotkeyManager>> create(const InputHookFactory& factory,
                                                       std::shared_ptr<MenuMask> mask = nullptr,
                                                       std::function<void()> on_events = {});
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  HotkeyResult<HotkeyId> register_hotkey(const Hotkey& hotkey);
  HotkeyResult<void> unregister(HotkeyId id);
  // Never waits; nothing when the queue is empty or closed.
  std::optional<HotkeyEvent> try_recv();
  // Waits up to `timeout` for the next event (for callers that would poll).
  std::optional<HotkeyEvent> recv_timeout(std::chrono::milliseconds timeout);
  // The modifier keys physically held now, as the hook knows them (none
  // once the hook has ended); from any thread.
  Modifiers physical_modifiers();
  // Whether the dispatcher still runs (it ends with the hook).
  bool running() const { return !out_->closed(); }

 private:
  HotkeyManager() = default;
  void dispatch_loop(std::unique_ptr<KeyboardListener> listener);

  std::shared_ptr<BlockingSet> blocking_ = std::make_shared<BlockingSet>();
  std::mutex mutex_;
  HotkeyRegistry registry_{blocking_};
  // Owned by the dispatcher; cleared under mutex_ before it goes.
  KeyboardListener* listener_ = nullptr;
  std::shared_ptr<EventQueue<HotkeyEvent>> out_ = std::make_shared<EventQueue<HotkeyEvent>>();
  std::atomic<bool> running_{true};
  std::function<void()> on_events_;
  NamedThread dispatcher_;
};

}  // namespace parlavo::shortcuts
