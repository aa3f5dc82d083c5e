/*
 * Sets up the account session for a command-line tool against one service address. The token's
 * source decides how far the set-up goes: a given token yields only an in-memory account state,
 * while the keyring path also wires up the gate, its listener and an opener. The gate acts through
 * a services adapter that does nothing for shortcuts, tray and microphone but still emits gate
 * changes as app events.
 */
#include "cmd_account.hpp"

#include <utility>

#include "framework/desktop/gio_launcher.hpp"
#include "framework/services/opener.hpp"
#include "managers/account/credential_entry.hpp"
#include "memory_account.hpp"
#include "platform/secret/keyring_store.hpp"

namespace parlavo::devtool {

namespace {

class ToolGateServices final : public account::GateServices {
 public:
  ToolGateServices(fw::App& app, std::shared_ptr<settings::SettingsStore> store)
      : app_(app), store_(std::move(store)) {}

  // Without a settings store, onboarding counts as completed.
  bool onboarding_completed() override { return !store_ || store_->get_settings().onboarding_completed; }
  bool shortcuts_initialised() override { return false; }
  Result<std::vector<std::string>> register_all_shortcuts() override { return std::vector<std::string>{}; }
  Status init_shortcuts() override { return {}; }
  void unregister_all_shortcuts() override {}
  bool update_tray_menu() override { return false; }
  Status apply_microphone_mode() override { return {}; }
  Status emit_gate_changed(account::DictationGate gate) override {
    // Dumping through JSON adds the quotes and escapes that make the bare label a valid raw
    // payload.
    return app_.events().emit("account-gate-changed",
                              fw::RawJson{nlohmann::json(std::string(account::label(gate))).dump()});
  }

 private:
  fw::App& app_;
  std::shared_ptr<settings::SettingsStore> store_;
};

}  // namespace

Result<ToolAccount> manage_account(fw::App& app, const std::string& service_base,
                                   const std::optional<std::string>& given_token, Executor& executor,
                                   std::shared_ptr<settings::SettingsStore> store) {
  std::unique_ptr<account::CredentialBackend> backend;
  // Tests presence, not content: an empty token still selects the memory backend.
  if (given_token) {
    backend = std::make_unique<MemoryBackend>(*given_token);
  } else {
    // The entry of the service it talks to, as the program started against
    // that address keeps it: never the built-in origin's.
    backend = platform::secret::open_keyring_store(account::refresh_token_entry(service_base));
  }
  auto tokens = std::make_shared<account::RefreshTokenStore>(std::move(backend), executor);
  account::AccountConfig config;
  config.api_base = service_base;
  config.site_base = service_base;
  config.allow_loopback_http = true;
  auto state = account::AccountState::create(std::move(config), std::move(tokens));
  // A failure leaves here before anything is managed on `app`.
  if (!state) return std::unexpected(state.error());
  if (given_token) {
    app.state().manage(*state);
    return ToolAccount{*state, nullptr};
  }
  auto gate = std::make_shared<account::AppGate>(*state, std::make_shared<ToolGateServices>(app, std::move(store)));
  app.state().manage(*state);
  app.state().manage(gate);
  // An opener that is already managed is kept.
  if (!app.state().try_get<fw::Opener>()) {
    app.state().manage(std::make_shared<fw::Opener>(std::make_shared<fw::GioLauncher>()));
  }
  // Installed before the startup task, so that state changes made during it find the listener in
  // place.
  account::install_gate_listener(**state, gate);
  gate->apply_gate();
  account::startup_task(*state);
  return ToolAccount{*state, gate};
}

}  // namespace parlavo::devtool
