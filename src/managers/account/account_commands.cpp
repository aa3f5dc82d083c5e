/*
 * Carries out the account commands: status, dictation gate, sign-in, sign-out and deletion.
 * Sign-out and deletion ask the service first and clear the local session only after a 2xx answer,
 * so a failed request leaves the user signed in. Both then settle the dictionary settings, which a
 * later sign-in with the same address can partly restore. The session lock and the settings write
 * lock are taken one after the other here, never nested.
 */
#include "managers/account/account_commands.hpp"

#include <glib.h>
#include <sodium.h>

#include <mutex>

#include "managers/account/log_targets.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"

namespace parlavo::account {
namespace {

std::shared_ptr<spdlog::logger> commands_logger() { return log::get("parlavo_app_lib::commands::account"); }

bool success(long status) { return status >= 200 && status <= 299; }

// Takes the Session itself, so the caller must already hold it locked. The email is given only
// alongside an access token.
AccountStatus read_status(Session& session) {
  AccountStatus status{session.access_token.has_value(), std::nullopt};
  if (status.signed_in) status.email = session.email;
  return status;
}

// Forgets the stored token and clears the session after the service
// confirmed the departure. The clearing locks the gate: an entry the store
// failed to delete must not open it again at the next read.
AccountStatus leave(AccountState& state, Session& session) {
  state.tokens().forget_stored_refresh_token();
  state.clear_session(session, true);
  // Reading the token back is how a failed deletion shows. It is only logged, because the gate was
  // locked just before.
  if (state.tokens().read_stored_refresh_token()) {
    account_log()->warn("account: the stored refresh token could not be deleted; it stays unused");
  }
  return read_status(session);
}

// The token is a parameter so that account_delete() can repeat the same request with a renewed
// one.
std::expected<http::Answer, http::TransportFailure> delete_account(http::Client& client, AccountState& state,
                                                           const std::string& token) {
  return client.send({"DELETE", state.api_base() + "/auth/account", {}, token, std::nullopt});
}

}  // namespace

AccountStatus account_status(AccountState& state) { return state.status(); }

DictationGate account_gate(AccountState& state) {
  bool stored = false;
  switch (state.tokens().record()) {
    case StoredToken::Stored:
      stored = true;
      break;
    case StoredToken::None:
      break;
    case StoredToken::Unknown:
      // Only an unknown record makes this function read the store; the two known states answer
      // without it.
      stored = state.tokens().read_stored_refresh_token().has_value();
      break;
  }
  // A live session is enough even when locked() is true. A stored token alone counts only while
  // the gate is unlocked, so one left behind by leave() does not allow dictation.
  bool allowed = state.live() || (stored && !state.locked());
  return allowed ? DictationGate::allowed : DictationGate::sign_in_required;
}

AccountAnswer account_sign_out(AccountState& state, settings::SettingsStore& settings) {
  AccountStatus status;
  {
    // Held through the request to the service and released at the end of this block, before the
    // settings are touched.
    auto session = state.lock_session();
    auto stored = state.tokens().read_stored_refresh_token();
    if (!stored) {
      // Nothing is stored to revoke, so no request is made. The session is cleared without locking
      // the gate, unlike in leave().
      state.clear_session(*session, false);
      return std::unexpected(AccountError::not_signed_in);
    }
    auto client = state.http_client();
    if (!client) return std::unexpected(AccountError::local);
    auto answer = client->send({"POST", state.api_base() + "/auth/logout", {}, std::nullopt,
                                nlohmann::json{{"refresh_token", *stored}}.dump()});
    if (!answer) {
      account_log()->warn("account: the sign-out could not be delivered; the session is kept");
      return std::unexpected(AccountError::unreachable);
    }
    if (!success(answer->status)) {
      account_log()->warn("account: the sign-out was not confirmed ({}); the session is kept", answer->status);
      return std::unexpected(AccountError::revoke_unconfirmed);
    }
    status = leave(state, *session);
  }
  settle_dictionary_consent(settings, Departure::sign_out);
  return status;
}

AccountAnswer account_delete(AccountState& state, settings::SettingsStore& settings) {
  // No session lock is held here during the request; it is taken only once the deletion is
  // confirmed.
  auto token = state.access_token();
  if (!token) return std::unexpected(AccountError::not_signed_in);
  auto client = state.http_client();
  if (!client) return std::unexpected(AccountError::local);
  auto answer = delete_account(*client, state, *token);
  // One retry with a renewed token. If that also gets a 401, it falls through to the status check
  // below and ends as delete_unconfirmed.
  if (answer && answer->status == 401) {
    auto renewed = state.renew_access_token(*token);
    if (!renewed) return std::unexpected(AccountError::refused);
    answer = delete_account(*client, state, *renewed);
  }
  if (!answer) {
    account_log()->warn("account: the deletion could not be delivered; the account is kept");
    return std::unexpected(AccountError::unreachable);
  }
  if (!success(answer->status)) {
    account_log()->warn("account: the deletion was not confirmed ({}); the account is kept", answer->status);
    return std::unexpected(AccountError::delete_unconfirmed);
  }
  AccountStatus status;
  {
    auto session = state.lock_session();
    status = leave(state, *session);
    account_log()->info("account: the account was deleted; this device is signed out");
  }
  settle_dictionary_consent(settings, Departure::deletion);
  return status;
}

AccountAnswer account_sign_in(AccountState& state, settings::SettingsStore& settings, bool register_account,
                              const OpenUrl& open_url, const EmitSettingsChanged& emit_settings_changed,
                              SignInLimits limits) {
  auto status = browser_sign_in(state, register_account, open_url, limits);
  // A failed sign-in, or one without an email, is returned as it is: without an address there is
  // no consent to compare.
  if (!status || !status->email) return status;
  bool restored = false;
  {
    // Covers the read and the write together, so a change made by another holder of this lock in
    // between cannot be overwritten.
    std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
    auto record = settings.get_settings();
    // Matches after a sign-out, which keeps the fingerprint of the consenting address. After a
    // deletion the fingerprint is gone, so the switch stays off until it is set again.
    if (!record.dictionary_sync_enabled && record.dictionary_sync_consent_for == address_fingerprint(*status->email)) {
      record.dictionary_sync_enabled = true;
      settings.write_settings(record);
      restored = true;
    }
  }
  // Done after the lock is released, so a callback that writes settings itself does not block on
  // it. An empty callback counts as sent, and a failed one is only logged.
  if (restored) {
    if (auto sent = emit_settings_changed ? emit_settings_changed() : Status{}; !sent) {
      commands_logger()->warn("account: settings-changed ließ sich nicht senden: {}", sent.error().message);
    }
    commands_logger()->info("account: dieselbe Adresse ist zurück, der Wörterbuch-Abgleich gilt wieder");
  }
  return status;
}

void account_cancel_sign_in(AccountState& state) { state.sign_in_cancel().notify_all(); }

void settle_dictionary_consent(settings::SettingsStore& settings, Departure departure) {
  bool deletion = departure == Departure::deletion;
  {
    std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
    auto record = settings.get_settings();
    // Avoids a needless write. After a sign-out that leaves only the consent fingerprint, a second
    // sign-out finds nothing pending, while a deletion still does and removes it.
    bool pending = record.dictionary_sync_since || !record.dictionary_sync_mirror.empty() ||
                   record.dictionary_sync_enabled || !record.shared_dictionaries.empty() ||
                   !record.vanished_shared_dictionaries.empty() ||
                   (deletion && (record.dictionary_sync_consent_for || record.dictionary_sync_forget_pending_for));
    if (!pending) return;
    record.shared_dictionaries.clear();
    record.vanished_shared_dictionaries.clear();
    record.dictionary_sync_since.reset();
    record.dictionary_sync_mirror.clear();
    record.dictionary_sync_enabled = false;
    // A sign-out skips this block and so keeps the consent for account_sign_in() to compare.
    if (deletion) {
      record.dictionary_sync_consent_for.reset();
      record.dictionary_sync_forget_pending_for.reset();
    }
    settings.write_settings(record);
  }
  commands_logger()->info("account: Wörterbücher und Abgleich-Stand gingen mit dem Konto; {}",
                          deletion ? "die Zustimmung zum Abgleich ging mit"
                                   : "der Schalter ist aus, die Zustimmung wartet auf dieselbe Adresse");
}

// Gives the same text for an address whatever its letter case or outer blanks, so the settings can
// recognise it again without holding it in the clear. Changing any step here would stop
// fingerprints already stored from matching.
std::string address_fingerprint(std::string_view email) {
  gchar* lowered = g_utf8_strdown(email.data(), static_cast<gssize>(email.size()));
  // g_strstrip works in place and returns the same pointer, so the text is copied before `lowered`
  // is freed.
  std::string text(g_strstrip(lowered));
  g_free(lowered);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two hex digits for each of the 32 bytes and the closing zero: 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace parlavo::account
