#include "shell/desktop/desktop_delivery_setup.hpp"

#include "commands/history_adapters.hpp"
#include "delivery/command/command_records.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/field_watch.hpp"
#include "delivery/input_lock.hpp"
#include "delivery/keys_up.hpp"
#include "delivery/log_targets.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "framework/core/app.hpp"
#include "framework/services/interfaces.hpp"
#include "overlay/recording_overlay.hpp"
#include "pipeline/word_lists.hpp"
#include "platform/desktop.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_adapters.hpp"
#include "shell/desktop/desktop_dictation_ui.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_state.hpp"

namespace parlavo::shell {
namespace {

struct WatchCount {
  std::weak_ptr<delivery::field_watch::FieldWatcher> watcher;
  int shown = 0;  // main thread only
};

std::shared_ptr<delivery::field_watch::FieldWatcher> make_field_watch(
    const DesktopParts& parts, std::shared_ptr<platform::AccessibleFields> fields) {
  delivery::field_watch::FieldWatchServices services;
  services.fields = std::make_shared<delivery::fields::AccessibleFieldProber>(std::move(fields));
  services.settings = parts.settings;
  services.history = parts.history;
  services.learning.settings = parts.settings;
  services.learning.lexicons = [lexicons = parts.lexicons]() -> const pipeline::DictionaryLexicons* {
    return lexicons ? &lexicons->dictionary_lexicons() : nullptr;
  };
  services.learning.raise_notice = [notices = parts.notices](delivery::field_watch::LearnedNotice learned) {
    raise_card(notices, learned_card(learned));
  };
  services.learning.events = std::make_shared<commands::HubHistoryEvents>(*parts.app);
  // The tray counts the running watches itself; on the main thread its
  // count is brought to the watcher's before the icon and menu are redrawn.
  auto link = std::make_shared<WatchCount>();
  services.refresh_tray = [app = parts.app, tray = parts.tray, link]() -> Status {
    const bool posted = app->main_thread().post([tray, link] {
      const auto watcher = link->watcher.lock();
      const int running = watcher ? watcher->active() : 0;
      if (auto shared = tray->shared) {
        for (; link->shown < running; ++link->shown) shared->field_watches.started();
        for (; link->shown > running; --link->shown) shared->field_watches.ended();
      }
      if (tray->icon) tray->icon->refresh_tray_icon();
      if (tray->menu) tray->menu->update_tray_menu();
    });
    if (!posted) return fail("the main loop has ended");
    return {};
  };
  auto watcher = std::make_shared<delivery::field_watch::FieldWatcher>(std::move(services));
  link->watcher = watcher;
  return watcher;
}

// The dictation stayed on the clipboard instead of the user's content (no
// target asked for it, the field never showed it, a late paste): the
// overlay's "clipboard" ended state tells the user it waits there for
// Ctrl+V. A paste tells while its dictation is still the one on screen; a
// restore, seconds later, not once a newer dictation is running (the
// overlay is its own then).
std::function<void()> dictation_left_on_clipboard(const DesktopParts& parts, bool during_paste) {
  return [app = parts.app, overlay = parts.overlay, tray = parts.tray, during_paste] {
    (void)app->main_thread().post([overlay, tray, during_paste] {
      const auto shown = overlay.get();
      if (!shown) return;
      if (!during_paste && tray->shared && tray->shared->state.get() != tray::TrayIconState::Idle) return;
      shown->show_overlay_outcome(overlay::OverlayOutcome::Clipboard);
    });
  };
}

}  // namespace

Result<DesktopDelivery> make_desktop_delivery(const DesktopParts& parts) {
  auto& app = *parts.app;
  auto windows = parts.platform_desktop->front_windows();
  if (!windows) return std::unexpected(windows.error());
  auto clipboard = parts.platform_desktop->clipboard_port();
  if (!clipboard) return std::unexpected(clipboard.error());

  DesktopDelivery out;
  out.fields = parts.platform_desktop->accessible_fields();
  out.records = std::make_shared<delivery::command_mode::CommandRecords>();
  out.field_watch = make_field_watch(parts, out.fields);

  auto timer = std::make_shared<delivery::SystemTimer>();
  auto loop = std::make_shared<delivery::MainLoopTimer>(
      [&main = app.main_thread()](delivery::Duration delay, std::function<void()> task) {
        return main.post_after(delay, std::move(task));
      });
  auto slot = std::make_shared<delivery::PasteRestoreSlot>();
  std::shared_ptr<delivery::FieldProbe> fields =
      std::make_shared<delivery::fields::AccessibleFieldProbe>(windows->fields);
  auto store = parts.settings;
  auto paste = std::make_shared<delivery::PasteContext>();
  paste->timer = timer;
  paste->loop = loop;
  paste->windows = windows->windows;
  paste->nature = std::make_shared<delivery::fields::AccessibleProgramNature>(out.fields);
  paste->clipboard = *clipboard;
  // Null until the main window's page asks for the key simulator.
  paste->input = app.state().try_get<delivery::InputState>();
  paste->start_window = std::make_shared<delivery::StartWindow>();
  paste->settings = [store] { return store->get_settings(); };
  // Read at each paste: a program added to the list is not read from the
  // next paste on.
  const auto exclusions = [store] { return store->get_settings().correction_learning_excluded_apps; };
  std::shared_ptr<delivery::HeldKeys> held_keys;
  if (!parts.platform_desktop->sees_other_programs_keys()) {
    // A Wayland client sees no keyboard but its own: the desktop's shortcut
    // service tells whether the user still holds one of Parlavo's hotkeys.
    if (auto shortcuts = app.state().try_get<fw::GlobalShortcuts>()) {
      held_keys = std::make_shared<delivery::HeldShortcutKeys>(
          [weak = std::weak_ptr<fw::GlobalShortcuts>(shortcuts)] {
            const auto service = weak.lock();
            return service && service->any_pressed();
          });
    } else {
      delivery::clipboard_log()->warn("Pastes do not wait for held keys: the desktop has no shortcut service");
    }
  } else if (auto keys = parts.platform_desktop->held_keys()) {
    held_keys = std::move(*keys);
  } else {
    delivery::clipboard_log()->warn("Pastes do not wait for held keys: {}", keys.error().message);
  }
  const auto left = dictation_left_on_clipboard(parts, false);
  paste->clipboard_paste = delivery::ClipboardPasteContext{
      .timer = timer,
      .loop = loop,
      .clipboard = *clipboard,
      .slot = slot,
      .fields = fields,
      .exclusions = exclusions,
      .held_keys = held_keys,
      .start_restore =
          [timer, clipboard = *clipboard, slot, fields, exclusions, left](delivery::RestoreJob job) {
            return delivery::start_restore_thread(
                delivery::RestoreContext{.timer = timer,
                                         .clipboard = clipboard,
                                         .slot = slot,
                                         .fields = fields,
                                         .exclusions = exclusions,
                                         .dictation_left_on_clipboard = left},
                std::move(job));
          },
      .dictation_left_on_clipboard = dictation_left_on_clipboard(parts, true),
  };
  out.paste = std::move(paste);
  return out;
}

}  // namespace parlavo::shell
