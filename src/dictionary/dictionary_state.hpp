#pragma once
// What the dictionary's commands, rounds and sweep share: the settings
// store, the account, the one hold of the dictionary's writers, and the
// clock. Managed state of the application ("dictionary").

#include <memory>

#include "dictionary/sweep_hold.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/clock.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::history {
class HistoryManager;
}

namespace parlavo::dictionary {

struct DictionaryState {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<account::AccountState> account;
  // history.db's counters (learned entries, word usage); may be absent.
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<Clock> clock = make_system_clock();
  dictionary_sweep::SweepLock sweep;
};

}  // namespace parlavo::dictionary
