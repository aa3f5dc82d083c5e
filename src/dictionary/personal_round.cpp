/*
 * Runs one sync round of the personal dictionary and can delete the service's copy. A round builds
 * its request from a snapshot of the settings, waits for the service, and then merges the answer
 * into the record that edit_settings hands over. The snapshot is kept until then, because it alone
 * tells which entries were deleted during the wait. Rounds are linked by two stored values: the
 * time mark, sent back with the next request, and the mirror of keys, from which the next round
 * works out its deletions.
 */
#include "dictionary/personal_round.hpp"

#include <spdlog/spdlog.h>

#include "dictionary/log_targets.hpp"
#include "dictionary/protocol.hpp"
#include "dictionary/rules.hpp"
#include "dictionary/settings_edit.hpp"
#include "hosted/service_frame.hpp"
#include "managers/account/account_commands.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary {

namespace {

using hosted::HostedError;

// A size above 2^32 - 1 is held at that maximum instead of wrapping round to a small number.
std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

std::vector<DictionaryKey> personal_keys(const settings::AppSettings& s) {
  return dictionary_sync::wire_entries(s.custom_words, s.dictionary_replacements, s.dictionary_snippets);
}

// The entries are sent in full each time; only the deletions depend on the mirror. With mirror {a,
// b} and current keys {b, c} the request carries b and c as entries and a as removed. An empty
// mirror, as in a first round, yields no deletions.
SyncRequest personal_request(const settings::AppSettings& s) {
  auto current = personal_keys(s);
  return {s.dictionary_sync_since, request_entries(s.custom_words, s.dictionary_replacements, s.dictionary_snippets),
          removed_since_mirror(s.dictionary_sync_mirror, current)};
}

// Retries once at most: a second refusal comes back from the last exchange as it is. Errors other
// than unauthorized return at once, since a new token would not help.
std::expected<SyncAnswer, HostedError> exchange_with_renewal(http::Client& client,
                                                             account::AccountState& account,
                                                             const std::string& address, const std::string& token,
                                                             const SyncRequest& request) {
  auto first = exchange(client, address, token, request);
  if (first || first.error() != HostedError::unauthorized) return first;
  dictionary_sync_log()->info("dictionary sync: the access token was refused; renewing once");
  auto renewed = account.renew_access_token(token);
  if (!renewed) return std::unexpected(HostedError::unauthorized);
  return exchange(client, address, *renewed, request);
}

// `total` counts the entries in the lists after the merge, without the pending deletions that the
// mirror may also hold.
struct Applied {
  ApplyCounts counts;
  std::uint32_t total = 0;
};

// Applies the answer to the fresh record. An entry this device sent but
// deleted while the exchange was out stays in the mirror, so that the
// deletion goes out with the next round instead of being forgotten.
Applied apply_personal_answer(settings::AppSettings& s, const std::vector<DictionaryKey>& sent,
                              const SyncAnswer& answer) {
  // Must run before apply_answer, which can put entries back and so hide what was deleted. If {a,
  // b} was sent and b has gone since, this yields {b}.
  auto deleted_meanwhile =
      removed_since_mirror(sent, personal_keys(s));
  Applied applied;
  applied.counts = apply_answer({s.custom_words, s.dictionary_replacements, s.dictionary_snippets}, answer.entries);
  auto mirror = personal_keys(s);
  applied.total = count32(mirror.size());
  // Keys that the answer put back are in the mirror already and are not added twice. A key still
  // missing from the lists is appended, so the next removed_since_mirror reports it.
  for (auto& key : removed_since_mirror(deleted_meanwhile, mirror)) mirror.push_back(std::move(key));
  s.dictionary_sync_mirror = std::move(mirror);
  // The mark is the service's own text, not this device's clock, so a wrong local time cannot
  // shift it.
  s.dictionary_sync_since = answer.now;
  return applied;
}

}  // namespace

nlohmann::ordered_json to_json(const SyncOutcome& outcome) {
  nlohmann::ordered_json out;
  out["added"] = outcome.added;
  out["removed"] = outcome.removed;
  out["total"] = outcome.total;
  return out;
}

std::uint32_t personal_total(const settings::AppSettings& s) {
  return count32(s.custom_words.size() + s.dictionary_replacements.size() + s.dictionary_snippets.size());
}

// One rule with the sign-in, which compares the same fingerprint.
std::string address_fingerprint(std::string_view address) { return account::address_fingerprint(address); }

std::expected<SyncOutcome, HostedError> run_round(settings::SettingsStore& store, account::AccountState& account) {
  auto before = store.get_settings();
  // Sync being switched off is not a failure: the caller gets zero changes and the current total,
  // and no token or connection is asked for.
  if (!before.dictionary_sync_enabled) return SyncOutcome{0, 0, personal_total(before)};
  auto token = hosted::access_token(account);
  if (!token) return std::unexpected(token.error());
  auto request = personal_request(before);
  auto client = hosted::service_http_client(account);
  if (!client) return std::unexpected(client.error());
  auto address = hosted::service_address(account, "/v1/dictionary/sync");
  if (!address) return std::unexpected(address.error());
  auto answer = exchange_with_renewal(**client, account, *address, *token, request);
  if (!answer) return std::unexpected(answer.error());

  // Taken from the snapshot, not from the record inside the edit; with the latter, a deletion made
  // during the exchange would go unnoticed.
  const auto sent = personal_keys(before);
  Applied applied;
  edit_settings(store, [&](settings::AppSettings& s) {
    applied = apply_personal_answer(s, sent, *answer);
    return true;
  });
  if (applied.counts.rejected > 0)
    dictionary_sync_log()->warn("dictionary sync: {} Eintrag/Einträge aus der Antwort abgelehnt (Regelverstoß)",
                                applied.counts.rejected);
  SyncOutcome outcome{applied.counts.added, applied.counts.removed, applied.total};
  dictionary_sync_log()->info("dictionary sync: {} dazu, {} weg, {} insgesamt", outcome.added, outcome.removed,
                              outcome.total);
  return outcome;
}

// Uses the token once, without the renewal that run_round has.
std::expected<void, HostedError> forget_server_copy(settings::SettingsStore& store, account::AccountState& account) {
  auto token = account.access_token();
  if (!token) return std::unexpected(HostedError::not_signed_in);
  auto client = hosted::service_http_client(account);
  if (!client) return std::unexpected(client.error());
  auto address = hosted::service_address(account, "/v1/dictionary");
  if (!address) return std::unexpected(address.error());
  http::Request request;
  request.method = "DELETE";
  request.url = *address;
  auto answer = hosted::send_with_token(**client, std::move(request), *token);
  if (!answer) {
    dictionary_sync_log()->warn("dictionary sync: the service could not be reached (timeout: {})",
                                answer.error().timed_out);
    return std::unexpected(HostedError::unreachable);
  }
  // Any status outside 200 to 299, 401 and 404 included, ends here as unreachable, with the mark
  // and the mirror still in place.
  if (answer->status < 200 || answer->status > 299) {
    dictionary_sync_log()->warn("dictionary sync: forgetting was answered {}", answer->status);
    return std::unexpected(HostedError::unreachable);
  }
  // Both go together, so that the next round starts like a first one: no time mark, no deletions,
  // all entries sent. The personal lists themselves stay.
  edit_settings(store, [](settings::AppSettings& s) {
    s.dictionary_sync_since.reset();
    s.dictionary_sync_mirror.clear();
    return true;
  });
  return {};
}

}  // namespace parlavo::dictionary
