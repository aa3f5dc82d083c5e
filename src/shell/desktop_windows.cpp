/*
 * Ties the main window and its guard to the GTK host. The build creates the window through a
 * callback that adds the page, and puts the remembered bounds back only if creation succeeded. The
 * guard gets a table of callbacks, one of which runs this same build, so a rebuilt window has its
 * page and bounds too. Callbacks that need the parts share ownership of them, which keeps the
 * parts alive as long as the table.
 */
#include "shell/desktop_windows.hpp"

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
void restore_window_state(DesktopParts& parts, std::string_view label) {
  auto memory = parts.app ? parts.app->state().try_get<fw::WindowStateService>() : nullptr;
  auto geometry = memory ? memory->recall(label) : std::nullopt;
  // Reached without an application, without the service, or without a record for this label; the
  // window then keeps the bounds it was built with.
  if (!geometry) return;
  (void)parts.host->set_bounds_px(label, geometry->bounds);
  // Comes after the bounds, so that leaving the maximised state can return to the remembered size.
  // A failure of either call does not fail the build.
  if (geometry->maximized) (void)parts.host->maximize(label);
}

}  // namespace

Status build_desktop_main_window(DesktopParts& parts) {
  auto* host = parts.host;
  const std::string page = parts.main_page;
  auto built = build_main_window(
      [host, page](const fw::WindowOptions& options) {
        // The options arrive const, so the page is set on a copy.
        auto built = options;
        built.page = page;
        return host->create_window(built);
      },
      [host]() -> std::optional<fw::Theme> { return host->theme(); });
  if (built) restore_window_state(parts, kMainWindowLabel);
  return built;
}

void apply_desktop_theme(DesktopParts& parts, settings::Theme theme) {
  auto* host = parts.host;
  // Only the first callback tests for a null host; the other two dereference it, so they may be
  // called only after the first has returned true.
  apply_window_theme(ThemedWindows{[host] { return host && host->exists(kMainWindowLabel); },
                                   [host](std::optional<fw::Theme> chosen) -> Status {
                                     host->set_theme(chosen);
                                     return {};
                                   },
                                   [host]() -> std::optional<fw::Theme> { return host->theme(); }},
                     theme);
}

WindowGuardOps window_guard_ops(std::shared_ptr<DesktopParts> parts) {
  WindowGuardOps ops;
  ops.wait_for_startup_finished = [parts](std::stop_token stop) { return parts->watch->wait_until_finished(stop); };
  ops.main_window_alive = [parts] { return parts->main_window_alive->value.load(); };
  ops.clear_main_window_alive = [parts] { parts->main_window_alive->value.store(false); };
  // GTK belongs to the main thread, so the job goes through the host's loop while the caller
  // waits, no longer than the limit.
  ops.run_on_main = [parts](std::function<void()> job, std::chrono::milliseconds limit) {
    return run_on_main_and_wait(parts->host->loop(), std::move(job), limit);
  };
  ops.window_exists = [parts](std::string_view label) { return parts->host->exists(label); };
  ops.destroy_window = [parts](std::string_view label) { return parts->host->destroy(label); };
  ops.build_main_window = [parts] { return build_desktop_main_window(*parts); };
  ops.rebuild_overlays = [parts] {
    if (parts->overlay && parts->notices) notices::rebuild_overlay_windows(*parts->overlay, *parts->notices);
  };
  ops.remove_running_marker = [parts] {
    if (parts->crash) parts->crash->remove_running_marker();
  };
  ops.restart = restart_by_exec;
  ops.show_message = [parts](const fw::MessageBox& box) {
    auto dialogs = parts->app->state().try_get<fw::DialogService>();
    // Without a dialog service or a back end the message is skipped.
    if (dialogs && dialogs->backend()) dialogs->backend()->message(box);
  };
  ops.exit = [parts](int code) { parts->app->exit(code); };
  return ops;
}

}  // namespace parlavo::shell
