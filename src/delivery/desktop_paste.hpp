#pragma once
// The paste entry on a desktop, put together in one place: the desktop's
// window in front, its clipboard, the finder of the focused field of the
// program in front, the held keys (the desktop's own where this program sees
// them, else whether a hotkey of the shortcut service is still down), and
// the clipboard paste with its restore, which watches the same field and
// reads the same exclusion list as the paste. The program and the desktop
// tests build their pastes with it, so that a test pastes through the
// wiring users run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {
class GlobalShortcuts;
}
namespace parlavo::platform {
class Desktop;
class AccessibleFields;
}  // namespace parlavo::platform

namespace parlavo::delivery {

// Runs one restore; the program's starts it on a thread of its own, a test's
// may keep its result to wait on.
using RestoreRunner = std::function<Status(RestoreContext context, RestoreJob job)>;

// What a paste takes besides the desktop.
struct DesktopPasteParts {
  std::shared_ptr<Timer> timer;
  // The main loop's timers: the paste runs on its thread.
  std::shared_ptr<LoopTimer> loop;
  std::function<settings::AppSettings()> settings;
  // The programs whose fields are not read, asked at each paste and each
  // restore.
  std::function<std::vector<std::string>()> exclusions;
  // The shared key simulator; null until it is opened (the program opens it
  // once the main window's page asks for it).
  std::shared_ptr<InputState> input;
  // The desktop's shortcut service: where this program sees no keyboard but
  // its own, it tells whether the user still holds one of the hotkeys.
  std::shared_ptr<fw::GlobalShortcuts> shortcuts;
  // Told (on the paste's thread, and on the restore's) whenever the
  // dictation stays on the clipboard instead of the user's content.
  std::function<void()> left_during_paste;
  std::function<void()> left_after_restore;
  RestoreRunner run_restore = start_restore_thread;
  // The focused field the paste reads before its keystroke and the restore
  // watches: the desktop's field of the program in front when null. A test
  // gives its own (more time on a loaded machine) or says there is none.
  std::shared_ptr<FieldProbe> fields;
  bool no_fields = false;
  // What the program in front is (a terminal?): the accessibility bus's when
  // null.
  std::shared_ptr<ProgramNature> nature;
};

struct DesktopPaste {
  std::shared_ptr<PasteContext> paste;
  std::shared_ptr<platform::AccessibleFields> fields;  // the focused field on the accessibility bus
};

// Fails when the desktop has no window system or no clipboard for delivery
// (on X11 the clipboard service must be open).
Result<DesktopPaste> make_desktop_paste(platform::Desktop& desktop, DesktopPasteParts parts);

}  // namespace parlavo::delivery
