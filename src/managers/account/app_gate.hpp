#pragma once
// The dictation gate applied to the rest of the application: a device with
// no account gets no dictation hotkeys, keeps the always-on microphone
// closed, shows the reduced tray menu and tells the windows to send the user
// to the sign-in. Every later change of the gate is applied on a short-lived
// thread "account-gate"; applications never overlap.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "managers/account/account_state.hpp"
#include "runtime/error.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::account {

enum class AppMode { Onboarding, Unlocked, Locked };
std::string_view name(AppMode mode);

// What the gate application drives, from the shortcut, tray, recording and
// window subsystems. Every call may come from any thread.
class GateServices {
 public:
  virtual ~GateServices() = default;
  virtual bool onboarding_completed() = 0;
  virtual bool shortcuts_initialised() = 0;
  // Registers every binding anew; the bindings it had to reset to their
  // defaults.
  virtual Result<std::vector<std::string>> register_all_shortcuts() = 0;
  // Sets up the keyboard backend, registers and leaves the initialised mark.
  virtual Status init_shortcuts() = 0;
  virtual void unregister_all_shortcuts() = 0;
  // False when there is no tray icon to rebuild.
  virtual bool update_tray_menu() = 0;
  virtual Status apply_microphone_mode() = 0;
  virtual Status emit_gate_changed(DictationGate gate) = 0;
};

class AppGate : public std::enable_shared_from_this<AppGate> {
 public:
  // `account` may be null: without an account state the gate allows.
  AppGate(std::shared_ptr<AccountState> account, std::shared_ptr<GateServices> services);

  AppMode mode();
  // Blocking; serialised with every other application.
  void apply_gate();
  // Starts a thread "account-gate" that applies the gate and ends.
  void spawn_gate_thread();
  // The first-run guide finished: the hotkeys a gate change took off during
  // the guide keep their initialised mark, so the guide's own request for
  // them would do nothing; the gate is applied here instead.
  void onboarding_finished();
  // Waits until no application spawned on a gate thread is still to run;
  // false when `limit` passed first. For an orderly exit and for tools that
  // read what the application announced.
  bool wait_for_gate_threads(std::chrono::milliseconds limit);

 private:
  bool gate_allows();
  void gate_thread_done();

  std::shared_ptr<AccountState> account_;
  std::shared_ptr<GateServices> services_;
  std::mutex apply_mutex_;
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  int running_threads_ = 0;
};

// Every later change of the gate is applied on a gate thread.
void install_gate_listener(AccountState& account, const std::shared_ptr<AppGate>& gate);

// The start-up's part: installs the gate listener, applies the gate once on
// the calling thread (the main thread), and spawns the start-up task that
// restores the stored session and logs the outcome.
void start_account(const std::shared_ptr<AccountState>& account, const std::shared_ptr<AppGate>& gate,
                   Executor& executor);

}  // namespace parlavo::account
