#pragma once
// Puts the recognition setting back to the hosted service when on-device
// recognition has no model: through the store's locked read-change-write,
// so a change another writer made meanwhile is kept, and announced to the
// windows so they do not show the stale mode.

#include <functional>
#include <string_view>

#include "runtime/error.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::dictation {

// (setting name, JSON value text)
using AnnounceSettingChange = std::function<void(std::string_view setting, std::string_view value_json)>;

Status write_hosted_recognition(settings::SettingsStore& store, const AnnounceSettingChange& announce);

}  // namespace parlavo::dictation
