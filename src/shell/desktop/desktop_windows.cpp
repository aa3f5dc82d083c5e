/*
 * Builds the main window, puts its remembered geometry and the theme on it, and packs the same
 * operations into callbacks for the window guard. The guard rebuilds through the same function as
 * the start-up, so a replacement window also gets its page and its recalled place. The callbacks
 * hold the app and the host as raw pointers, which must outlive the guard, and copies of the other
 * parts.
 */
#include "shell/desktop/desktop_windows.hpp"

#include "diagnostics/crash/crash_module.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/services/interfaces.hpp"
#include "framework/services/window_state.hpp"
#include "notices/notice_center.hpp"
#include "notices/overlay_windows.hpp"
#include "commands/app_state.hpp"
#include "overlay/recording_overlay.hpp"
#include "shell/main_window.hpp"
#include "shell/window_theme.hpp"

namespace parlavo::shell {

namespace {

// The size, position and maximised state the window had when the last run
// ended, applied before the window is first shown.
void restore_window_state(fw::App* app, fw::GtkHost& host, std::string_view label) {
  auto memory = app ? app->state().try_get<fw::WindowStateService>() : nullptr;
  auto geometry = memory ? memory->recall(label) : std::nullopt;
  // With no app, no service or nothing remembered for this label, the window keeps the bounds it
  // was built with.
  if (!geometry) return;
  (void)host.set_bounds_px(label, geometry->bounds);
  // Maximising comes second, so it acts on a window that already has its remembered bounds.
  if (geometry->maximized) (void)host.maximize(label);
}

}  // namespace

Status build_desktop_main_window(fw::App* app, fw::GtkHost* host, const std::string& page) {
  auto built = build_main_window(
      [host, page](const fw::WindowOptions& options) {
        auto built = options;
        built.page = page;
        return host->create_window(built);
      },
      [host]() -> std::optional<fw::Theme> { return host->theme(); });
  // Only a window that was built is restored; a failed restore does not turn the build into an
  // error.
  if (built) restore_window_state(app, *host, kMainWindowLabel);
  return built;
}

void apply_desktop_theme(fw::GtkHost* host, settings::Theme theme) {
  // A null host answers as if there were no main window.
  apply_window_theme(ThemedWindows{[host] { return host && host->exists(kMainWindowLabel); },
                                   [host](std::optional<fw::Theme> chosen) -> Status {
                                     host->set_theme(chosen);
                                     return {};
                                   },
                                   [host]() -> std::optional<fw::Theme> { return host->theme(); }},
                     theme);
}

WindowGuardOps window_guard_ops(const DesktopParts& parts) {
  auto* app = parts.app;
  auto* host = parts.host;
  WindowGuardOps ops;
  ops.wait_for_startup_finished = [watch = parts.watch](std::stop_token stop) {
    return watch->wait_until_finished(stop);
  };
  ops.main_window_alive = [alive = parts.main_window_alive] { return alive->value.load(); };
  ops.clear_main_window_alive = [alive = parts.main_window_alive] { alive->value.store(false); };
  ops.run_on_main = [host](std::function<void()> job, std::chrono::milliseconds limit) {
    return run_on_main_and_wait(host->loop(), std::move(job), limit);
  };
  ops.window_exists = [host](std::string_view label) { return host->exists(label); };
  ops.destroy_window = [host](std::string_view label) { return host->destroy(label); };
  ops.build_main_window = [app, host, page = parts.main_page] { return build_desktop_main_window(app, host, page); };
  // The slots are read when the guard calls this, not here: the guard starts before the overlays
  // are made, so both are still empty at this point. Unless both are filled, nothing is rebuilt.
  ops.rebuild_overlays = [overlay = parts.overlay, notices = parts.notices] {
    auto recording = overlay.get();
    auto cards = notices.get();
    if (recording && cards) notices::rebuild_overlay_windows(*recording, *cards);
  };
  ops.remove_running_marker = [crash = parts.crash] {
    if (crash) crash->remove_running_marker();
  };
  ops.restart = restart_by_exec;
  ops.show_message = [app](const fw::MessageBox& box) {
    auto dialogs = app->state().try_get<fw::DialogService>();
    if (dialogs && dialogs->backend()) dialogs->backend()->message(box);
  };
  ops.exit = [app](int code) { app->exit(code); };
  return ops;
}

}  // namespace parlavo::shell
