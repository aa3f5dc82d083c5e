#pragma once
// The account for `cmd`: the session on a given service, the refresh token in
// the desktop's Secret Service, and the dictation gate applied as the
// application applies it, its changes announced to the windows. A tool has no
// hotkeys, tray or microphone to switch.

#include <memory>
#include <string>

#include "framework/core/app.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/app_gate.hpp"
#include "runtime/error.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {

struct ToolAccount {
  std::shared_ptr<account::AccountState> state;
  std::shared_ptr<account::AppGate> gate;
};

// Manages the account state, the gate and the opener on `app`, applies the
// gate once and restores a stored session (blocking). `service_base` is the
// account site and the service at once, as the fake serves both.
Result<ToolAccount> manage_account(fw::App& app, const std::string& service_base, Executor& executor,
                                   std::shared_ptr<settings::SettingsStore> store);

}  // namespace parlavo::devtool
