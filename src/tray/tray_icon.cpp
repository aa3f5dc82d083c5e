/*
 * Keeps the tray icon in step with the shared state, the desktop theme and the running field
 * watches. change_tray_icon stores the state, sees to the menu-key mask and the start window, then
 * sets the picture and rebuilds the menu; refresh_tray_icon redoes only the picture and the
 * tooltip. Both reach the icon through apply_picture. Without an icon host that last part is
 * skipped, while the state is still recorded.
 */
#include "tray/tray_icon.hpp"

#include <chrono>
#include <cstdio>

#include "runtime/log.hpp"
#include "tray/log_targets.hpp"

namespace parlavo::tray {

namespace {

std::string_view picture_stem(TrayIconState state, bool field_watch_running) {
  switch (state) {
    case TrayIconState::Recording:
      return "recording";
    case TrayIconState::Transcribing:
      return "transcribing";
    case TrayIconState::Idle:
      break;
  }
  // Only the idle picture gives way to the learning one; a running dictation hides a field watch.
  return field_watch_running ? "learning" : "idle";
}

}  // namespace

std::string tray_picture(TrayIconState state, bool light_theme, bool field_watch_running) {
  return std::string("resources/tray_") + std::string(picture_stem(state, field_watch_running)) +
         (light_theme ? "_dark" : "") + ".png";
}

TrayIcon::TrayIcon(TrayIconConfig config) : config_(std::move(config)) {}

// Needs a non-null config_.icon, which both callers check first.
std::string TrayIcon::apply_picture(TrayIconState state) {
  const auto relative = tray_picture(state, is_light_theme(), config_.shared->field_watches.any());
  if (auto set = config_.icon->set_icon(config_.resource_dir / relative); !set) {
    tray_log()->error("Failed to update tray icon '{}': {}", relative, set.error().message);
  }
  return relative;
}

void TrayIcon::change_tray_icon(TrayIconState state) {
  // Stored before the menu is rebuilt, since update_tray_menu reads the shared state.
  config_.shared->state.set(state);
  const bool active = state != TrayIconState::Idle;
  // The exchange yields the old flag in the same step, so only a crossing between idle and active
  // counts: Idle to Recording may inject the mask key, Recording to Transcribing does not.
  const bool was_active = mask_active_.exchange(active);
  if (active != was_active) {
    log::get("parlavo_app_lib::paste_target")
        ->debug("Menu-key mask {}", active ? "on (dictation running)" : "off");
  }
  if (active && !was_active && config_.mask && config_.mask->menu_keys_down()) {
    if (config_.mask->inject_mask_key() < 2) std::fputs("zindle-keys: menu mask injection failed\n", stderr);
  }
  // Also runs when Idle follows Idle, and comes before the icon check so that it happens without
  // an icon too.
  if (!active && config_.clear_start_window) config_.clear_start_window();
  if (!config_.icon) return;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto relative = apply_picture(state);
  const auto pictured = Clock::now();
  config_.menu->update_tray_menu();
  const auto built = Clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  tray_log()->debug("tray icon change ({}): icon={} set_icon={:.2f}ms menu={:.2f}ms", name(state), relative,
                    ms(pictured - start), ms(built - pictured));
}

void TrayIcon::refresh_tray_icon() {
  if (!config_.icon) return;
  apply_picture(config_.shared->state.get());
  (void)config_.icon->set_tooltip(config_.menu->tray_tooltip());
}

bool TrayIcon::is_light_theme() {
  if (!config_.theme) return false;
  // A system that states dark gives an engaged false and ends here; only nullopt passes on to the
  // main window, and no answer from either counts as dark.
  if (const auto system = config_.theme->system_is_light()) return *system;
  return config_.theme->main_window_is_light().value_or(false);
}

void TrayIcon::set_tray_visibility(bool visible) {
  if (!config_.icon) return;
  if (auto set = config_.icon->set_visible(visible)) {
    log::get("parlavo_app_lib")->info("Tray visibility set to: {}", visible);
  } else {
    log::get("parlavo_app_lib")->error("Failed to set tray visibility: {}", set.error().message);
  }
}

bool TrayIcon::on_window_event(std::string_view window_label, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      // Closing never ends the process; the tray's quit item does.
      if (config_.windows) (void)config_.windows->hide(window_label);
      return true;
    case WindowEventKind::ThemeChanged:
      log::get("parlavo_app_lib")->info("Theme changed to: {}", event.light ? "Light" : "Dark");
      // The current state is passed back in for the sake of the picture: apply_picture asks
      // is_light_theme again and does not use event.light.
      change_tray_icon(config_.shared->state.get());
      if (window_label == "main" && config_.windows) config_.windows->apply_caption_colour("main", event.light);
      return false;
    case WindowEventKind::Other:
      break;
  }
  return false;
}

}  // namespace parlavo::tray
