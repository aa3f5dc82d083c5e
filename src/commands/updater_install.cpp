// The update rows: a check from the front end (no notice), the stash the
// main window reads when it mounts, and the install the update dialog
// starts, which answers only when it failed.

#include <string>

#include "commands/updater_install.hpp"

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/typed_events.hpp"

PARLAVO_IPC_TYPE_NAME(parlavo::updater::AvailableUpdate, "AvailableUpdate");

namespace parlavo::commands {

namespace {

class WindowUpdaterEvents final : public updater::UpdaterEvents {
 public:
  explicit WindowUpdaterEvents(fw::App& app) : app_(app) {}
  Status emit_update_state(const std::optional<updater::AvailableUpdate>& found) override {
    return emit_typed(app_, updater::UpdateState{found});
  }
  Status emit_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) override {
    return emit_typed(app_, updater::UpdaterProgress{downloaded, total});
  }

 private:
  fw::App& app_;
};

}  // namespace

std::shared_ptr<updater::UpdaterEvents> window_updater_events(fw::App& app) {
  return std::make_shared<WindowUpdaterEvents>(app);
}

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
