#pragma once
// What the updater tells the windows of the application.

#include <memory>

#include "framework/core/app.hpp"
#include "updater/updater.hpp"

namespace parlavo::commands {

// "update-state" and "updater-progress" to every window of `app`, which
// must outlive the answer.
std::shared_ptr<updater::UpdaterEvents> window_updater_events(fw::App& app);

}  // namespace parlavo::commands
