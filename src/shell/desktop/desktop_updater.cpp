#include "shell/desktop/desktop_updater.hpp"

#include "commands/updater_install.hpp"
#include "diagnostics/crash/crash_module.hpp"
#include "diagnostics/crash/marker.hpp"
#include "framework/core/app.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "settings/app_settings.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"

namespace parlavo::shell {
namespace {

// The crash module's running marker, which an install takes away while it
// runs and puts back when it fails.
class CrashRunningMarker final : public updater::RunningMarker {
 public:
  explicit CrashRunningMarker(LateSlot<diagnostics::crash::CrashModule> crash) : crash_(std::move(crash)) {}
  void remove() override {
    if (auto crash = crash_.get()) crash->remove_running_marker();
  }
  void write(std::string_view version) override {
    auto crash = crash_.get();
    if (crash && crash->dir())
      diagnostics::crash::write_running_marker(crash->dir()->path, version, *make_system_clock());
  }

 private:
  LateSlot<diagnostics::crash::CrashModule> crash_;
};

}  // namespace

std::shared_ptr<updater::Updater> make_desktop_updater(const DesktopParts& parts) {
  static const auto embedded = app::embedded_context();
  auto executor = parts.executor;
  updater::UpdaterSetup setup;
  setup.config.release_base = parts.origins.release_base;
  setup.config.public_key = embedded.config.updater.pubkey;
  setup.config.current_version = std::string(settings::APP_VERSION);
  setup.config.install_dir = updater::running_installation_dir();
  setup.config.allow_loopback_http = parts.origins.loopback;
  // The framework's restart: the exit path runs (settings, window state and
  // log written) and the new version gets this run's command line.
  setup.config.restart = [app = parts.app](const std::filesystem::path& executable) {
    return app->restart(executable);
  };
  setup.events = commands::window_updater_events(*parts.app);
  setup.raise_notice = [notices = parts.notices](tray::NoticeRequest notice) {
    raise_card(notices, card_of_request(notice));
  };
  setup.marker = std::make_shared<CrashRunningMarker>(parts.crash);
  setup.spawn = [executor](std::function<void()> task) { executor->spawn(std::move(task)); };
  return std::make_shared<updater::Updater>(std::move(setup));
}

}  // namespace parlavo::shell
