#pragma once
// The bodies of the account commands, as plain functions of the account
// state (and the settings store where the consent to dictionary
// synchronisation is settled), for the command layer to bind. Each runs on a
// task of the asynchronous runtime and answers what the front end gets.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "managers/account/account_state.hpp"
#include "managers/account/browser_sign_in.hpp"
#include "runtime/error.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::account {

using AccountAnswer = std::expected<AccountStatus, AccountError>;

AccountStatus account_status(AccountState& state);
// From what the app already knows; never from the network.
DictationGate account_gate(AccountState& state);
AccountAnswer account_sign_out(AccountState& state, settings::SettingsStore& settings);
AccountAnswer account_delete(AccountState& state, settings::SettingsStore& settings);

// Announces `settings-changed` to the windows.
using EmitSettingsChanged = std::function<Status()>;
AccountAnswer account_sign_in(AccountState& state, settings::SettingsStore& settings, bool register_account,
                              const OpenUrl& open_url, const EmitSettingsChanged& emit_settings_changed,
                              SignInLimits limits = {});
void account_cancel_sign_in(AccountState& state);

enum class Departure { sign_out, deletion };
// The consent leaves with the account: runs only after a confirmed
// sign-out or deletion.
void settle_dictionary_consent(settings::SettingsStore& settings, Departure departure);

// Lower-case hexadecimal SHA-256 of the address, trimmed and lower-cased.
std::string address_fingerprint(std::string_view email);

}  // namespace parlavo::account
