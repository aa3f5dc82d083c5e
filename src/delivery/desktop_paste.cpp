#include "delivery/desktop_paste.hpp"

#include "delivery/fields/field_probes.hpp"
#include "delivery/keys_up.hpp"
#include "delivery/log_targets.hpp"
#include "framework/services/interfaces.hpp"
#include "platform/desktop.hpp"

namespace parlavo::delivery {
namespace {

// The user's keys the paste waits for before its keystroke; null (with a
// warning) where nothing can tell them.
std::shared_ptr<HeldKeys> held_keys_of(platform::Desktop& desktop,
                                       const std::shared_ptr<fw::GlobalShortcuts>& shortcuts) {
  if (!desktop.sees_other_programs_keys()) {
    // A Wayland client sees no keyboard but its own: the desktop's shortcut
    // service tells whether the user still holds one of Parlavo's hotkeys.
    if (!shortcuts) {
      clipboard_log()->warn("Pastes do not wait for held keys: the desktop has no shortcut service");
      return nullptr;
    }
    return std::make_shared<HeldShortcutKeys>([weak = std::weak_ptr<fw::GlobalShortcuts>(shortcuts)] {
      const auto service = weak.lock();
      return service && service->any_pressed();
    });
  }
  auto keys = desktop.held_keys();
  if (!keys) {
    clipboard_log()->warn("Pastes do not wait for held keys: {}", keys.error().message);
    return nullptr;
  }
  return std::move(*keys);
}

}  // namespace

Result<DesktopPaste> make_desktop_paste(platform::Desktop& desktop, DesktopPasteParts parts) {
  auto windows = desktop.front_windows();
  if (!windows) return std::unexpected(windows.error());
  auto clipboard = desktop.clipboard_port();
  if (!clipboard) return std::unexpected(clipboard.error());

  DesktopPaste out;
  out.fields = desktop.accessible_fields();
  std::shared_ptr<FieldProbe> fields;
  if (!parts.no_fields) {
    fields = parts.fields ? parts.fields : std::make_shared<fields::AccessibleFieldProbe>(windows->fields);
  }
  auto slot = std::make_shared<PasteRestoreSlot>();
  auto paste = std::make_shared<PasteContext>();
  paste->timer = parts.timer;
  paste->loop = parts.loop;
  paste->windows = windows->windows;
  paste->nature = parts.nature ? parts.nature : std::make_shared<fields::AccessibleProgramNature>(out.fields);
  paste->clipboard = *clipboard;
  paste->input = std::move(parts.input);
  paste->start_window = std::make_shared<StartWindow>();
  paste->settings = std::move(parts.settings);
  // The restore watches the field the paste read, with the same list of
  // programs not to read.
  RestoreContext restore{.timer = parts.timer,
                         .clipboard = *clipboard,
                         .slot = slot,
                         .fields = fields,
                         .exclusions = parts.exclusions,
                         .dictation_left_on_clipboard = std::move(parts.left_after_restore)};
  paste->clipboard_paste = ClipboardPasteContext{
      .timer = parts.timer,
      .loop = parts.loop,
      .clipboard = *clipboard,
      .slot = slot,
      .fields = fields,
      .exclusions = std::move(parts.exclusions),
      .held_keys = held_keys_of(desktop, parts.shortcuts),
      .start_restore = [restore = std::move(restore), run = std::move(parts.run_restore)](RestoreJob job) {
        return run(restore, std::move(job));
      },
      .dictation_left_on_clipboard = std::move(parts.left_during_paste),
  };
  out.paste = std::move(paste);
  return out;
}

}  // namespace parlavo::delivery
