#pragma once

#include <functional>

#include "runtime/error.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::model {

// A read-modify-write of the settings that holds SETTINGS_WRITE_LOCK from the
// read to the write and writes only when `change` reports that it changed
// something. Gives whether the record was written.
Result<bool> update_settings_if(settings::SettingsStore& store,
                                const std::function<bool(settings::AppSettings&)>& change);

}  // namespace parlavo::model
