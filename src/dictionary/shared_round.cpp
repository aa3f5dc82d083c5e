/*
 * Runs a shared round in two stages: reconcile merges one list call into the settings, then each
 * id it returned gets its own exchange with the service. The network calls run outside
 * edit_settings, so the settings may change between steps; that is why a dictionary is looked up
 * again by id before its request is built and again before its answer is stored. Every answer is
 * written as soon as it arrives, so a round that fails half way keeps what the earlier exchanges
 * brought. One access token serves the whole round, and only the list call can replace it.
 */
#include "dictionary/shared_round.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "dictionary/log_targets.hpp"
#include "dictionary/rules.hpp"
#include "dictionary/settings_edit.hpp"
#include "dictionary/shared_calls.hpp"
#include "hosted/service_frame.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary::shared_dictionary {

namespace {

using hosted::HostedError;
using settings::SharedDictionary;

// Serves both as the mirror stored after an answer and as the present state in a request, so the
// two sides are always compared in the same form.
std::vector<DictionaryKey> keys_of(const SharedDictionary& d) {
  return dictionary_sync::wire_entries(d.words, d.replacements, d.snippets);
}

// Kind and spoken form must both match: a word and a snippet that are spoken alike remain two
// different keys.
bool in_keys(const std::vector<DictionaryKey>& keys, std::string_view kind, const std::string& spoken) {
  return std::any_of(keys.begin(), keys.end(), [&](const DictionaryKey& k) { return k.kind == kind && k.spoken == spoken; });
}

bool has_id(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The pointer leads into the vector inside `s`, so it is valid only while `s` lives and that
// vector is not changed.
SharedDictionary* find(settings::AppSettings& s, const std::string& id) {
  auto found = std::find_if(s.shared_dictionaries.begin(), s.shared_dictionaries.end(),
                            [&](const SharedDictionary& d) { return d.id == id; });
  return found == s.shared_dictionaries.end() ? nullptr : &*found;
}

// Summed as size_t and capped at UINT32_MAX, so that a huge sum does not wrap round to a small
// number.
std::uint32_t entry_count(const SharedDictionary& d) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(d.words.size() + d.replacements.size() + d.snippets.size(), UINT32_MAX));
}

// The message a vanished dictionary leaves: its size and this account's
// own entries.
settings::VanishedSharedDictionary vanished_from(const SharedDictionary& d) {
  settings::VanishedSharedDictionary out{d.id, d.name, entry_count(d), {}, {}, {}};
  // `mine` holds only keys, so the full entries are picked from the lists; a key without an entry
  // there adds nothing.
  for (const auto& w : d.words)
    if (in_keys(d.mine, kWord, w)) out.words.push_back(w);
  for (const auto& r : d.replacements)
    if (in_keys(d.mine, kReplacement, r.spoken)) out.replacements.push_back(r);
  for (const auto& s : d.snippets)
    if (in_keys(d.mine, kSnippet, s.spoken)) out.snippets.push_back(s);
  return out;
}

// The mirror is the key list as it stood after the last applied answer. Set against the present
// keys, it lets a key removed since then be told from one that was never here.
SyncRequest request_for(const SharedDictionary& d) {
  return {d.since, request_entries(d.words, d.replacements, d.snippets),
          shared_deletions(d.mirror, keys_of(d), d.mine, d.role == "owner")};
}

// The list call with one renewal of a refused token; `token` follows it.
CallResult list_call(account::AccountState& account, http::Client& client, const std::string& address,
                     std::string& token) {
  auto listed = request(client, "GET", address, token);
  // The error is a variant: only a HostedError of the kind unauthorized leads to a renewal, while
  // any other failure goes back to the caller unchanged.
  auto* kind = listed ? nullptr : std::get_if<HostedError>(&listed.error());
  if (!kind || *kind != HostedError::unauthorized) return listed;
  shared_dictionary_log()->info("shared dictionary: das Zugangstoken wurde abgelehnt; einmal erneuern");
  auto renewed = account.renew_access_token(token);
  if (!renewed) return std::unexpected(SharedDictionaryError{HostedError::unauthorized});
  // Written through the reference, so the exchanges that follow the list call use the renewed
  // token as well.
  token = *renewed;
  return request(client, "GET", address, token);
}

struct Counts {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};

// Applies one answer to the dictionary as it stands now; nothing when the
// dictionary is gone.
void apply_shared_answer(settings::SettingsStore& store, const std::string& id, const SyncAnswer& answer,
                         Counts& counts) {
  // The dictionary is searched anew because the exchange took place outside this edit and it may
  // have been removed meanwhile.
  edit_settings(store, [&](settings::AppSettings& s) {
    auto* d = find(s, id);
    if (!d) return false;
    // The order matters: the mirror is taken after the answer went in, and `mine` is then trimmed
    // against the new mirror, so it never names a key the dictionary lacks. `since` moves in the
    // same edit, which keeps it in step with the entries.
    auto applied = apply_answer({d->words, d->replacements, d->snippets}, answer.entries, &d->mine);
    d->mirror = keys_of(*d);
    std::erase_if(d->mine, [&](const DictionaryKey& key) { return !in_keys(d->mirror, key.kind, key.spoken); });
    d->since = answer.now;
    if (applied.rejected > 0)
      shared_dictionary_log()->warn("shared dictionary: {} Eintrag/Einträge aus einer Antwort abgelehnt (Regelverstoß)",
                                    applied.rejected);
    counts.added += applied.added;
    counts.removed += applied.removed;
    return true;
  });
}

}  // namespace

// For example, with local ids 1, 2, 3, start ids 1, 2 and a list of 4, 1, the result is 4, 1, 3: 4
// comes in empty, 1 keeps its entries, 2 becomes a vanished message, and 3, unknown at the start,
// is appended after the listed ones.
std::vector<std::string> reconcile(settings::AppSettings& s, const std::vector<std::string>& start_ids,
                                   const std::vector<WireDictionary>& listed) {
  std::vector<SharedDictionary> next;
  std::vector<std::string> listed_ids;
  for (const auto& wire : listed) {
    auto id = std::to_string(wire.id);
    listed_ids.push_back(id);
    if (auto* local = find(s, id)) {
      // Copied, not moved: the second loop still reads the id of the local one to see that it was
      // listed.
      auto copy = *local;
      copy.name = wire.name;
      copy.role = wire.role;
      next.push_back(std::move(copy));
    } else {
      SharedDictionary fresh;
      fresh.id = id;
      fresh.name = wire.name;
      fresh.role = wire.role;
      next.push_back(std::move(fresh));
    }
  }
  for (auto& local : s.shared_dictionaries) {
    if (has_id(listed_ids, local.id)) continue;
    if (has_id(start_ids, local.id))
      s.vanished_shared_dictionaries.push_back(vanished_from(local));
    else
      next.push_back(std::move(local));
  }
  // A message about a vanished dictionary is withdrawn once a dictionary with that id is on the
  // device again.
  std::erase_if(s.vanished_shared_dictionaries,
                [&](const settings::VanishedSharedDictionary& v) {
                  return std::any_of(next.begin(), next.end(), [&](const SharedDictionary& d) { return d.id == v.id; });
                });
  s.shared_dictionaries = std::move(next);
  std::vector<std::string> ids;
  for (const auto& d : s.shared_dictionaries) ids.push_back(d.id);
  return ids;
}

std::expected<SyncOutcome, std::string> sync_all(settings::SettingsStore& store, account::AccountState& account) {
  auto token = access_token(account);
  if (!token) return std::unexpected(std::string(hosted::label(token.error())));
  auto client = hosted::service_http_client(account);
  if (!client) return std::unexpected(std::string(hosted::label(HostedError::unreachable)));
  auto list_address = hosted::service_address(account, "/v1/dictionaries");
  if (!list_address) return std::unexpected(std::string(hosted::label(list_address.error())));

  // Must be read before the list call. Read afterwards, it would include a dictionary created
  // during the call, and reconcile would take that one for vanished.
  std::vector<std::string> start_ids;
  for (const auto& d : store.get_settings().shared_dictionaries) start_ids.push_back(d.id);
  auto listed = list_call(account, **client, *list_address, *token);
  if (!listed) return std::unexpected(label(listed.error()));
  auto wire = read_wire_list(*listed);
  // Ends the round before reconcile, since an unreadable list treated as an empty one would make
  // the dictionaries known at the start vanish.
  if (!wire) {
    shared_dictionary_log()->warn("shared dictionary: die Liste war unlesbar");
    return std::unexpected(std::string(hosted::label(HostedError::unreachable)));
  }
  std::vector<std::string> round;
  edit_settings(store, [&](settings::AppSettings& s) {
    round = reconcile(s, start_ids, *wire);
    return true;
  });

  Counts counts;
  for (const auto& id : round) {
    // This snapshot has to outlive `d`, which points into it.
    auto current = store.get_settings();
    const auto* d = find(current, id);
    if (!d) continue;
    auto address = hosted::service_address(account, "/v1/dictionaries/" + id + "/sync");
    if (!address) return std::unexpected(std::string(hosted::label(address.error())));
    auto answer = exchange(**client, *address, *token, request_for(*d));
    // Only this dictionary is passed over, and its local copy stays; a later round turns it into a
    // message if the list no longer names it. Any other error ends the whole round.
    if (!answer && answer.error() == HostedError::unsupported) {
      shared_dictionary_log()->info("shared dictionary: ein Wörterbuch war mitten in der Runde nicht mehr da");
      continue;
    }
    if (!answer) return std::unexpected(std::string(hosted::label(answer.error())));
    apply_shared_answer(store, id, *answer, counts);
  }

  // Read from the store again, so the total also covers dictionaries whose exchange was passed
  // over.
  std::uint32_t total = 0;
  for (const auto& d : store.get_settings().shared_dictionaries) total += entry_count(d);
  shared_dictionary_log()->info("shared dictionary: {} dazu, {} weg, {} insgesamt in {} Wörterbuch/Wörterbüchern",
                                counts.added, counts.removed, total, round.size());
  return SyncOutcome{counts.added, counts.removed, total};
}

}  // namespace parlavo::dictionary::shared_dictionary
