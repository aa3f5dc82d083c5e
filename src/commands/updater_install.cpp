// The update rows: a check from the front end (no notice), the stash the
// main window reads when it mounts, and the install the update dialog
// starts, which answers only when it failed.

#include <string>

#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "updater/updater.hpp"

PARLAVO_IPC_TYPE_NAME(parlavo::updater::AvailableUpdate, "AvailableUpdate");

namespace parlavo::commands {

namespace {

template <class T>
using Answer = std::expected<T, std::string>;

}  // namespace

void install_updater_commands(Dispatcher& d) {
  PARLAVO_BIND(d, updater_check, [](CommandContext& c) -> Answer<std::optional<updater::AvailableUpdate>> {
    auto found = state_of<updater::Updater>(c, "pending");
    if (!found) return std::unexpected(found.error());
    return (*found)->check();
  });
  PARLAVO_BIND(d, updater_pending, [](CommandContext& c) -> std::optional<updater::AvailableUpdate> {
    const auto held = c.app.state().try_get<updater::Updater>();
    return held ? held->pending() : std::nullopt;
  });
  PARLAVO_BIND(d, updater_install, [](CommandContext& c) -> Answer<Null> {
    auto found = state_of<updater::Updater>(c, "pending");
    if (!found) return std::unexpected(found.error());
    auto installed = (*found)->install();  // a success restarts and never comes back
    return std::unexpected(installed.error());
  });
}

}  // namespace parlavo::commands
