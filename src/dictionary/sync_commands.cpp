/*
 * Carries out the sync commands under the dictionary hold and turns failures into labels. The
 * public functions take the hold and pass on to a round or to switch_on and switch_off, which
 * change the consent and pending-deletion settings around a round or a deletion. Those two expect
 * the hold to be taken already: calling hold() again from the same thread would wait for itself.
 */
#include "dictionary/sync_commands.hpp"

#include <spdlog/spdlog.h>

#include "dictionary/log_targets.hpp"
#include "dictionary/settings_edit.hpp"
#include "dictionary/shared_round.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary {

namespace {

using hosted::HostedError;

std::unexpected<std::string> failed(HostedError error) { return std::unexpected(std::string(hosted::label(error))); }

std::optional<std::string> signed_in_fingerprint(account::AccountState& account) {
  auto status = account.status();
  if (!status.email) return std::nullopt;
  return address_fingerprint(*status.email);
}

std::expected<SyncOutcome, std::string> switch_on(DictionaryState& state) {
  auto consent = signed_in_fingerprint(*state.account);
  // Dropping the pending mark keeps a later sweep from deleting the copy that is now in use again.
  // Clearing `since` and the mirror lets the first round start without any memory of an earlier
  // period.
  edit_settings(*state.settings, [&](settings::AppSettings& s) {
    s.dictionary_sync_enabled = true;
    s.dictionary_sync_consent_for = consent;
    s.dictionary_sync_forget_pending_for.reset();
    s.dictionary_sync_since.reset();
    s.dictionary_sync_mirror.clear();
    return true;
  });
  auto round = run_round(*state.settings, *state.account);
  if (round) return *round;
  // Only this error takes the switch back. After any other failure sync stays on, so the sweep
  // tries again later even though the caller receives an error.
  if (round.error() == HostedError::unsupported) {
    edit_settings(*state.settings, [](settings::AppSettings& s) {
      s.dictionary_sync_enabled = false;
      s.dictionary_sync_consent_for.reset();
      return true;
    });
  }
  return failed(round.error());
}

// Sync goes off whatever the deletion answers; a deletion that did not
// happen stays pending for the consenting account.
std::uint32_t switch_off_settings(DictionaryState& state, const std::optional<std::string>& pending) {
  std::uint32_t total = 0;
  edit_settings(*state.settings, [&](settings::AppSettings& s) {
    s.dictionary_sync_enabled = false;
    s.dictionary_sync_consent_for.reset();
    s.dictionary_sync_forget_pending_for = pending;
    // Counted inside the edit, so the number belongs to exactly the settings being written.
    total = personal_total(s);
    return true;
  });
  return total;
}

std::expected<SyncOutcome, std::string> switch_off(DictionaryState& state) {
  auto consent = state.settings->get_settings().dictionary_sync_consent_for;
  if (consent) {
    // Only the consenting account's copy may be deleted: with another
    // account (or none) signed in, the deletion waits for that account.
    if (signed_in_fingerprint(*state.account) != consent) {
      dictionary_sync_log()->info(
          "dictionary sync: ein anderes Konto ist angemeldet; das Löschen der Serverkopie wartet");
      // Counts as success for the caller: sync is off, and the mark lets the sweep delete the copy
      // once the consenting account is signed in.
      return SyncOutcome{0, 0, switch_off_settings(state, consent)};
    }
  }
  // Without a recorded consent the signed-in account is taken as the owner. If nobody is signed in
  // either, `owner` is empty and a failed deletion leaves no mark.
  auto owner = consent ? consent : signed_in_fingerprint(*state.account);
  auto forgotten = forget_server_copy(*state.settings, *state.account);
  auto total = switch_off_settings(state, forgotten ? std::nullopt : owner);
  if (!forgotten) return failed(forgotten.error());
  return SyncOutcome{0, 0, total};
}

}  // namespace

std::expected<SyncOutcome, std::string> set_dictionary_sync(DictionaryState& state, bool enabled) {
  auto hold = state.sweep.hold();
  return enabled ? switch_on(state) : switch_off(state);
}

std::expected<SyncOutcome, std::string> sync_dictionary_now(DictionaryState& state) {
  auto hold = state.sweep.hold();
  auto round = run_round(*state.settings, *state.account);
  if (!round) return failed(round.error());
  return *round;
}

std::expected<SyncOutcome, std::string> sync_shared_dictionaries(DictionaryState& state) {
  auto hold = state.sweep.hold();
  return shared_dictionary::sync_all(*state.settings, *state.account);
}

}  // namespace parlavo::dictionary
