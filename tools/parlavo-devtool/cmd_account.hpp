#pragma once
// The account for `cmd`: the session on a given service, the refresh token in
// the desktop's Secret Service, and the dictation gate applied as the
// application applies it, its changes announced to the windows. A tool has no
// hotkeys, tray or microphone to switch.

#include <memory>
#include <optional>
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
  std::shared_ptr<account::AppGate> gate;  // none for an account held in memory
};

// Manages the account state on `app`. `service_base` is the account site and
// the service at once, as the fake serves both. With `given_token` the
// account is held in memory for this run, signed in by that token (signed
// out when it is empty), and nothing else is set up. Without it the refresh
// token lives in the Secret Service, and the account is set up as the
// application sets it up: the gate and the opener managed, the gate applied
// once, a stored session restored (blocking).
Result<ToolAccount> manage_account(fw::App& app, const std::string& service_base,
                                   const std::optional<std::string>& given_token, Executor& executor,
                                   std::shared_ptr<settings::SettingsStore> store);

}  // namespace parlavo::devtool
