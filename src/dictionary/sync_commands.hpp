#pragma once
// The bodies of the commands that steer synchronisation: switching personal
// sync on and off, a personal round now, and a shared round now. Each waits
// for the dictionary hold and keeps it until it returns.

#include <expected>
#include <string>

#include "dictionary/dictionary_state.hpp"
#include "dictionary/personal_round.hpp"

namespace parlavo::dictionary {

// Errors are the failure labels of the round or of the deletion.
std::expected<SyncOutcome, std::string> set_dictionary_sync(DictionaryState& state, bool enabled);
std::expected<SyncOutcome, std::string> sync_dictionary_now(DictionaryState& state);
std::expected<SyncOutcome, std::string> sync_shared_dictionaries(DictionaryState& state);

}  // namespace parlavo::dictionary
