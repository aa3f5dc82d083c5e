/*
 * Turns the account's gate and the state of the first-run guide into hotkeys, tray menu,
 * microphone mode and a window event. The listener on the account starts a thread for each change,
 * and that thread reads the state afresh instead of trusting the value it was told. start_account
 * has to install the listener before the restore task starts, or the change the restore brings
 * would go unapplied.
 */
#include "managers/account/app_gate.hpp"

#include <system_error>
#include <thread>

#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::account {
namespace {

std::shared_ptr<spdlog::logger> app_gate_log() { return log::get("parlavo_app_lib::app_gate"); }

// Two items a and b give ["a", "b"] and none give []; quotes inside an item are not escaped.
std::string list_notation(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

}  // namespace

std::string_view name(AppMode mode) {
  switch (mode) {
    case AppMode::Onboarding: return "Onboarding";
    case AppMode::Unlocked: return "Unlocked";
    case AppMode::Locked: return "Locked";
  }
  return "Locked";
}

AppGate::AppGate(std::shared_ptr<AccountState> account, std::shared_ptr<GateServices> services)
    : account_(std::move(account)), services_(std::move(services)) {}

bool AppGate::gate_allows() { return !account_ || !account_->sign_in_required(); }

AppMode AppGate::mode() {
  bool allows = gate_allows();
  if (!services_->onboarding_completed()) return AppMode::Onboarding;
  return allows ? AppMode::Unlocked : AppMode::Locked;
}

void AppGate::apply_gate() {
  // Taken before the state is read, so of two overlapping threads the later one also sees the
  // later state and its result stands.
  std::lock_guard guard(apply_mutex_);
  bool allows = gate_allows();
  AppMode current = services_->onboarding_completed() ? (allows ? AppMode::Unlocked : AppMode::Locked)
                                                      : AppMode::Onboarding;
  app_gate_log()->info("app gate: {}", name(current));
  bool initialised = services_->shortcuts_initialised();
  if (current == AppMode::Unlocked) {
    if (initialised) {
      auto reset = services_->register_all_shortcuts();
      if (reset && !reset->empty()) {
        log::get("parlavo_app_lib::shortcut")
            ->info("Bindings reset to their defaults while re-registering: {}", list_notation(*reset));
      }
    } else if (auto done = services_->init_shortcuts(); !done) {
      app_gate_log()->error("The dictation hotkeys could not be registered: {}", done.error().message);
    }
  } else if (initialised) {
    // Also reached during onboarding, not only when locked.
    services_->unregister_all_shortcuts();
    app_gate_log()->info("The dictation hotkeys were taken off the keyboard: no account here");
  }
  services_->update_tray_menu();
  if (auto aligned = services_->apply_microphone_mode(); !aligned) {
    app_gate_log()->warn("The microphone could not be brought in line with the account: {}", aligned.error().message);
  }
  // The window gets the account's gate, not the mode: during the guide a signed-in device is still
  // announced as allowed.
  auto gate = allows ? DictationGate::allowed : DictationGate::sign_in_required;
  if (auto sent = services_->emit_gate_changed(gate); !sent) {
    app_gate_log()->warn("The account gate could not be announced to the window: {}", sent.error().message);
  }
}

void AppGate::spawn_gate_thread() {
  {
    std::lock_guard lock(threads_mutex_);
    // Counted before the thread starts, so a waiter cannot see zero while a thread is about to
    // run; the catch below takes the count back.
    ++running_threads_;
  }
  try {
    // The captured shared pointer keeps the gate alive until the thread ends, so the gate must be
    // owned by a shared_ptr.
    start_detached_thread("account-gate", [self = shared_from_this()] {
      self->apply_gate();
      self->gate_thread_done();
    });
  } catch (const std::system_error& error) {
    gate_thread_done();
    app_gate_log()->error("The account gate could not be applied: no thread to apply it on ({})", error.what());
  }
}

void AppGate::gate_thread_done() {
  std::lock_guard lock(threads_mutex_);
  if (--running_threads_ == 0) threads_done_.notify_all();
}

bool AppGate::wait_for_gate_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(threads_mutex_);
  return threads_done_.wait_for(lock, limit, [this] { return running_threads_ == 0; });
}

void AppGate::onboarding_finished() { spawn_gate_thread(); }

void install_gate_listener(AccountState& account, const std::shared_ptr<AppGate>& gate) {
  // The gate owns the account, which holds this listener; a strong pointer here would close a
  // cycle. A thread is needed because the listener is called with the session lock held.
  std::weak_ptr<AppGate> weak = gate;
  account.set_gate_listener([weak](bool) {
    if (auto g = weak.lock()) g->spawn_gate_thread();
  });
}

void start_account(const std::shared_ptr<AccountState>& account, const std::shared_ptr<AppGate>& gate,
                   Executor& executor) {
  install_gate_listener(*account, gate);
  // Applies what is known now, without waiting for the restore's network call.
  gate->apply_gate();
  executor.spawn([account] { startup_task(account); });
}

}  // namespace parlavo::account
