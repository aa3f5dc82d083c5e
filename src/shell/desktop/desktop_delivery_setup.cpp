#include "shell/desktop/desktop_delivery_setup.hpp"

#include "commands/history_adapters.hpp"
#include "delivery/command/command_records.hpp"
#include "delivery/desktop_paste.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/field_watch.hpp"
#include "delivery/input_lock.hpp"
#include "delivery/paste.hpp"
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
  auto store = parts.settings;
  delivery::DesktopPasteParts paste_parts;
  paste_parts.timer = std::make_shared<delivery::SystemTimer>();
  paste_parts.loop = std::make_shared<delivery::MainLoopTimer>(
      [&main = app.main_thread()](delivery::Duration delay, std::function<void()> task) {
        return main.post_after(delay, std::move(task));
      });
  paste_parts.settings = [store] { return store->get_settings(); };
  // Read at each paste: a program added to the list is not read from the
  // next paste on.
  paste_parts.exclusions = [store] { return store->get_settings().correction_learning_excluded_apps; };
  // Null until the main window's page asks for the key simulator.
  paste_parts.input = app.state().try_get<delivery::InputState>();
  paste_parts.shortcuts = app.state().try_get<fw::GlobalShortcuts>();
  paste_parts.left_during_paste = dictation_left_on_clipboard(parts, true);
  paste_parts.left_after_restore = dictation_left_on_clipboard(parts, false);
  auto paste = delivery::make_desktop_paste(*parts.platform_desktop, std::move(paste_parts));
  if (!paste) return std::unexpected(paste.error());

  DesktopDelivery out;
  out.paste = std::move(paste->paste);
  out.fields = std::move(paste->fields);
  out.records = std::make_shared<delivery::command_mode::CommandRecords>();
  out.field_watch = make_field_watch(parts, out.fields);
  return out;
}

}  // namespace parlavo::shell
