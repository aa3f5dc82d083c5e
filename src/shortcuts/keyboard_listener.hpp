#pragma once
// The keyboard listener: a platform input hook feeds raw inputs, on a thread
// of its own, to the hook's state machine, whose key events go into a queue
// for the owner. With a blocking set the hook also keeps the combinations in
// it from reaching the application in front.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/api/input_hook.hpp"
#include "runtime/error.hpp"
#include "shortcuts/event_queue.hpp"
#include "shortcuts/hook_machine.hpp"
#include "shortcuts/menu_mask.hpp"

namespace parlavo::shortcuts {

using platform::HookCallbacks;
using platform::InputHook;
using platform::InputHookFactory;

class KeyboardListener {
 public:
  // `blocking` may be null: the listener then swallows nothing. Fails when
  // the platform hook cannot run (no display, no raw input).
  // `mask` (may be null) gets the hook's menu-mask decisions.
  static Result<std::unique_ptr<KeyboardListener>> create(std::shared_ptr<BlockingSet> blocking,
                                                          const InputHookFactory& factory,
                                                          std::shared_ptr<MenuMask> mask = nullptr);
  ~KeyboardListener();
  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;

  // The modifier keys physically held now, as the hook knows them; from
  // any thread.
  Modifiers physical_modifiers() const { return hook_->physical_modifiers(); }

  std::optional<KeyEvent> try_recv();
  // Timeout when nothing came; EventLoopNotRunning once the hook has ended
  // and every event has been taken.
  HotkeyResult<KeyEvent> recv_timeout(std::chrono::milliseconds timeout);
  // Waits for the next event without a deadline; EventLoopNotRunning once
  // the hook has ended or stop_waiting was called, and every event taken.
  HotkeyResult<KeyEvent> recv();
  // Ends every wait of recv (the listener delivers no further events); from
  // any thread.
  void stop_waiting() { queue_->close(); }

 private:
  KeyboardListener() = default;
  void send(const HookDecision& decision);

  std::shared_ptr<EventQueue<KeyEvent>> queue_ = std::make_shared<EventQueue<KeyEvent>>();
  std::shared_ptr<BlockingSet> blocking_;
  std::shared_ptr<MenuMask> mask_;
  std::unique_ptr<HookMachine> machine_;
  std::unique_ptr<InputHook> hook_;
};

}  // namespace parlavo::shortcuts
