#pragma once
// The personal dictionary's sync round: send every entry with the deletions
// since the last round, apply the answer to a fresh read of the settings,
// remember the answer's time mark and the keys the round left. Also the
// deletion of the service's copy and the fingerprint that records which
// account consented. Callers hold the dictionary hold around each call.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "hosted/hosted_error.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::dictionary {

struct SyncOutcome {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t total = 0;

  bool operator==(const SyncOutcome&) const = default;
};

// {"added":…,"removed":…,"total":…}, in that order.
nlohmann::ordered_json to_json(const SyncOutcome& outcome);

// Words + replacements + snippets of the personal dictionary.
std::uint32_t personal_total(const settings::AppSettings& settings);

// Lower-case hexadecimal SHA-256 of the trimmed, lower-cased address.
std::string address_fingerprint(std::string_view address);

// Failures: not_signed_in, unauthorized, unreachable, unsupported. A failed
// round writes nothing.
std::expected<SyncOutcome, hosted::HostedError> run_round(settings::SettingsStore& store,
                                                          account::AccountState& account);

// DELETE of the service's copy; on success the time mark and the mirror are
// cleared. Failures: not_signed_in (no token), unreachable.
std::expected<void, hosted::HostedError> forget_server_copy(settings::SettingsStore& store,
                                                            account::AccountState& account);

}  // namespace parlavo::dictionary
