#pragma once
// The shared dictionaries' round: fetch the account's list, reconcile the
// device's copies with it (new ones come in, names and roles follow, vanished
// ones leave a message with the user's own entries), then one exchange per
// dictionary. Callers hold the dictionary hold around it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dictionary/personal_round.hpp"
#include "dictionary/protocol.hpp"
#include "managers/account/account_state.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::dictionary::shared_dictionary {

// Brings `settings` in line with the service's list and returns the ids of
// the round in list order. `start_ids` are the ids the device knew before
// the list call: a local dictionary missing from the list vanished only
// when it was among them (else it was created meanwhile and is kept).
std::vector<std::string> reconcile(settings::AppSettings& settings, const std::vector<std::string>& start_ids,
                                   const std::vector<WireDictionary>& listed);

// The label of a failure: not_signed_in, unauthorized, unreachable, or the
// service's own label for a refused list call.
std::expected<SyncOutcome, std::string> sync_all(settings::SettingsStore& store, account::AccountState& account);

}  // namespace parlavo::dictionary::shared_dictionary
