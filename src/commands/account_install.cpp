// The account rows, bound to the account's command functions. The account
// state is managed state; without it a row answers the framework's
// managed-state error naming it. Failures reach the front end as the bare
// labels of the account errors.

#include <expected>
#include <memory>
#include <string>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/settings_commands.hpp"
#include "framework/services/opener.hpp"
#include "managers/account/account_commands.hpp"
#include "managers/account/app_gate.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::commands {

namespace {

// Turns the manager's outcome into a reply: a success becomes the status record's JSON, a failure
// only its label as text. Every status row except a failed state lookup ends here.
Answer<JsonOf<"AccountStatus">> as_status(const account::AccountAnswer& answer) {
  if (!answer) return std::unexpected(std::string(account::label(answer.error())));
  return JsonOf<"AccountStatus">{account::to_json(*answer)};
}

using StatusAnswer = Answer<JsonOf<"AccountStatus">>;

// Runs `body` with the account state, or answers the state error.
template <class R, class F>
R with_account(CommandContext& c, F&& body) {
  // The lookup yields an expected holding a shared pointer, hence the double dereference below.
  // The local pointer keeps the account state alive until the body returns. R has to be
  // constructible from std::unexpected of a string, so plain values and void cannot be used here.
  auto state = state_of<account::AccountState>(c, "account");
  if (!state) return std::unexpected(state.error());
  return body(**state);
}

// Runs `body` with the account state and the settings store.
template <class F>
StatusAnswer with_account_and_settings(CommandContext& c, F&& body) {
  return with_account<StatusAnswer>(c, [&](account::AccountState& state) -> StatusAnswer {
    // Looked up after the account state, so when both are missing the reply names the account.
    auto store = state_of<settings::SettingsStore>(c, "settings");
    if (!store) return std::unexpected(store.error());
    // The body returns the manager's own answer and the conversion happens here, so a body that
    // already yields a StatusAnswer does not fit this helper.
    return as_status(body(state, **store));
  });
}

StatusAnswer sign_in(CommandContext& c, account::AccountState& state, settings::SettingsStore& store,
                     bool register_account) {
  // A missing opener answers its error before account_sign_in is called, so no sign-in begins
  // without a way to open the browser page.
  auto opener = state_of<fw::Opener>(c, "opener");
  if (!opener) return std::unexpected(opener.error());
  // The opener's shared pointer is captured by value, so a stored copy of this callback keeps the
  // opener alive.
  const account::OpenUrl open_url = [opener = *opener](const std::string& url) { return opener->open_url(url); };
  auto& events = c.app.events();
  // Only a reference to the app's events is held, so this callback must not outlive them. The
  // context is a local of the bound handler and is deliberately left out of both captures.
  const account::EmitSettingsChanged emit = [&events] {
    return announce_settings_changed(events, "dictionary_sync_enabled", true);
  };
  return as_status(account::account_sign_in(state, store, register_account, open_url, emit));
}

}  // namespace

void install_account_commands(Dispatcher& d) {
  using account::AccountState;
  PARLAVO_BIND(d, account_status, [](CommandContext& c) {
    return with_account<StatusAnswer>(
        c, [](AccountState& state) -> StatusAnswer { return as_status(account::account_status(state)); });
  });
  PARLAVO_BIND(d, account_gate, [](CommandContext& c) {
    // The gate's label is itself the reply, wrapped as a JSON string type; nothing in this row
    // fails except the state lookup.
    return with_account<Answer<JsonOf<"DictationGate">>>(c, [](AccountState& state) -> Answer<JsonOf<"DictationGate">> {
      return JsonOf<"DictationGate">{std::string(account::label(account::account_gate(state)))};
    });
  });
  PARLAVO_BIND(d, account_sign_in, [](CommandContext& c, bool register_account) {
    return with_account<StatusAnswer>(c, [&](AccountState& state) -> StatusAnswer {
      // The store is fetched by hand because sign_in returns a finished StatusAnswer, which may
      // also carry the opener's error text.
      auto store = state_of<settings::SettingsStore>(c, "settings");
      if (!store) return std::unexpected(store.error());
      return sign_in(c, state, **store, register_account);
    });
  });
  PARLAVO_BIND(d, account_cancel_sign_in, [](CommandContext& c) {
    // A void body has no error form, so a missing account state answers null, just as a cancel
    // does.
    if (auto state = c.app.state().try_get<AccountState>()) account::account_cancel_sign_in(*state);
  });
  PARLAVO_BIND(d, account_sign_out, [](CommandContext& c) {
    return with_account_and_settings(c, [](AccountState& state, settings::SettingsStore& store) {
      return account::account_sign_out(state, store);
    });
  });
  PARLAVO_BIND(d, account_delete, [](CommandContext& c) {
    return with_account_and_settings(c, [](AccountState& state, settings::SettingsStore& store) {
      return account::account_delete(state, store);
    });
  });
}

}  // namespace parlavo::commands
