/*
 * Turns raw keyboard and mouse input into key events that an owner reads from a queue. The
 * platform hook's callbacks pass each input to the state machine, and `send` queues the resulting
 * events and hands mask decisions to the menu mask. Changes of the blocking set go the other way,
 * from the set to the hook. When the hook ends, the queue closes, which the waiting reads report
 * as an event loop that is not running.
 */
#include "shortcuts/keyboard_listener.hpp"

namespace parlavo::shortcuts {
namespace {

// What the hook keeps from the application in front: the blocking set's
// combinations, in the hook's own terms.
std::vector<platform::KeyCombination> blocked_combinations(const BlockingSet& set) {
  std::vector<platform::KeyCombination> out;
  for (const Hotkey& hotkey : set.snapshot()) out.push_back({hotkey.modifiers, hotkey.key});
  return out;
}

}  // namespace

Result<std::unique_ptr<KeyboardListener>> KeyboardListener::create(std::shared_ptr<BlockingSet> blocking,
                                                                   const InputHookFactory& factory,
                                                                   std::shared_ptr<MenuMask> mask) {
  std::unique_ptr<KeyboardListener> self(new KeyboardListener());
  // The callbacks hold this plain pointer, so the hook must be gone before the listener's members
  // are. The destructor sees to that by resetting the hook itself.
  auto* raw = self.get();
  self->blocking_ = blocking;
  self->mask_ = mask;
  std::function<bool()> mask_enabled;
  if (mask) mask_enabled = [m = mask.get()] { return m->enabled(); };
  // The machine reads the physical state through the hook, which exists
  // once the factory returns; no input arrives before that.
  self->machine_ = std::make_unique<HookMachine>(
      blocking, [raw]() -> Modifiers { return raw->hook_ ? raw->hook_->physical_modifiers() : raw->machine_->tracked(); },
      std::move(mask_enabled));
  HookCallbacks callbacks;
  callbacks.key = [raw](const KeyInput& input) { raw->send(raw->machine_->on_key(input)); };
  callbacks.mouse = [raw](const MouseInput& input) { raw->send(raw->machine_->on_mouse(input)); };
  callbacks.session_changed = [raw] {
    HookDecision decision;
    decision.events = raw->machine_->resync();
    raw->send(decision);
  };
  // Holds the queue itself rather than the listener: closing it needs nothing else of the object.
  callbacks.ended = [queue = self->queue_] { queue->close(); };
  auto hook = factory(std::move(callbacks));
  if (!hook) return std::unexpected(hook.error());
  self->hook_ = std::move(*hook);
  if (blocking) {
    auto* hook_ptr = self->hook_.get();
    // The set stores this callback, so a strong pointer here would make the set own itself and
    // never be freed.
    std::weak_ptr<BlockingSet> weak = blocking;
    blocking->set_on_change([hook_ptr, weak] {
      if (auto set = weak.lock()) hook_ptr->set_blocked(blocked_combinations(*set));
    });
    // The change callback reports later changes only, so combinations already in the set are
    // passed on once here.
    self->hook_->set_blocked(blocked_combinations(*blocking));
  }
  return self;
}

KeyboardListener::~KeyboardListener() {
  // The change callback carries a plain pointer to the hook, so it is taken off before the hook is
  // destroyed.
  if (blocking_) blocking_->set_on_change({});
  hook_.reset();  // stops the hook thread
  queue_->close();
}

void KeyboardListener::send(const HookDecision& decision) {
  // Without a menu mask the events still go out, and only the mask part of the decision is
  // dropped.
  for (const auto& event : decision.events) queue_->push(event);
  if (!mask_) return;
  if (decision.inject_mask) mask_->inject_now();
  for (const auto& request : decision.requests) mask_->request_mask(request);
}

std::optional<KeyEvent> KeyboardListener::try_recv() { return queue_->try_pop(); }

HotkeyResult<KeyEvent> KeyboardListener::recv_timeout(std::chrono::milliseconds timeout) {
  KeyEvent event;
  switch (queue_->pop_for(timeout, event)) {
    case EventQueue<KeyEvent>::Wait::Got: return event;
    case EventQueue<KeyEvent>::Wait::Timeout: return std::unexpected(HotkeyError::timeout());
    case EventQueue<KeyEvent>::Wait::Closed: break;
  }
  return std::unexpected(HotkeyError::event_loop_not_running());
}

HotkeyResult<KeyEvent> KeyboardListener::recv() {
  KeyEvent event;
  if (queue_->pop(event) == EventQueue<KeyEvent>::Wait::Got) return event;
  return std::unexpected(HotkeyError::event_loop_not_running());
}

}  // namespace parlavo::shortcuts
