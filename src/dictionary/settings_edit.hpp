#pragma once
// The dictionary's read-modify-write of the settings: under
// SETTINGS_WRITE_LOCK, a fresh read, the change, and the write only when
// the change asks for it (some commands must leave the file alone when
// nothing was found). Never held across a service call.

#include <mutex>

#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"

namespace parlavo::dictionary {

// `change(record)` returns whether to write. A failed write is logged by the
// store and not reported here.
template <class F>
void edit_settings(settings::SettingsStore& store, F&& change) {
  if (settings::SETTINGS_WRITE_LOCK.held_by_this_thread()) {
    log::get("parlavo_app_lib::commands::dictionary")->error("settings edit refused: the write lock is held here");
    return;
  }
  std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
  auto record = store.get_settings();
  if (change(record)) (void)store.write_settings(record);
}

}  // namespace parlavo::dictionary
