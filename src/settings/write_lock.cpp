/*
 * Defines the one SETTINGS_WRITE_LOCK object that its header declares extern.
 */
#include "settings/write_lock.hpp"

namespace parlavo::settings {

SettingsWriteLock SETTINGS_WRITE_LOCK;

}  // namespace parlavo::settings
