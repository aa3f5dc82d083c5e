/*
 * Runs a caller's edit on a copy of the settings record, which is dropped unless the edit asks for
 * the write.
 */
#include "managers/model/settings_update.hpp"

#include <mutex>

#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"

namespace parlavo::model {

Result<bool> update_settings_if(settings::SettingsStore& store,
                                const std::function<bool(settings::AppSettings&)>& change) {
  // Asked before locking, so a nested call, say from inside `change`, gets an error instead of
  // waiting on its own thread.
  if (settings::SETTINGS_WRITE_LOCK.held_by_this_thread()) {
    return fail("SETTINGS_WRITE_LOCK is already held by this thread");
  }
  std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
  auto record = store.get_settings();
  if (!change(record)) return false;
  auto written = store.write_settings(record);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace parlavo::model
