#pragma once
// Puts the user's clipboard back after a clipboard paste, on a thread of its
// own, once the target has taken the paste: as soon as the focused field
// shows the dictation once more than before the keystroke, or changes. A
// field that has not shown it by the end of its window is watched on, up to
// a cap, when a target did read the dictation: a busy page inserts seconds
// after it read the clipboard. With
// no field to watch (or one that never answers) the clipboard's own requests
// tell: a busy target reads the dictation late and asks again before it
// inserts it, so the restore waits until the requests have stopped for a
// while (never before the fixed guard, at most until a cap); only the
// requests of the program the keystroke went to count, where the clipboard
// tells who asked (a clipboard manager polling beside it is not the target);
// where the target never asked for the dictation, it stays on the clipboard
// for a manual paste instead of being replaced by the old content a late
// target would paste (unless a clipboard manager took the dictation over:
// the targets asked the manager, whose reads here stand for theirs, and the
// old content comes back at the end of the window). A terminal that read
// the dictation without showing it (no echo) gets the same. A clipboard that
// cannot tell its requests has only the fixed guard.
// The clipboard is left alone when someone else wrote it since the paste
// (a clipboard manager's copy of the dictation taken moments after the paste
// is no one else's), when a newer paste took the slot over, when the field
// answered but never showed the dictation, or when the user's clipboard
// could not be read; where the dictation stays, the user is told.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/clipboard_paste.hpp"
#include "delivery/platform.hpp"

namespace parlavo::delivery {

enum class RestoreReason {
  FieldShows,
  FieldChanged,
  FieldNeverAnswered,
  NoReadableField,
  TargetQuiet,
  RequestCap,
  ManagerServed,
  TerminalQuiet,
};
std::string_view restore_reason_text(RestoreReason reason);

enum class RestoreResult { Restored, DictationKept, ClipboardChanged, Withdrawn };

struct RestoreContext {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot;
  std::shared_ptr<FieldProbe> fields;  // may be null: no field to watch
  std::function<std::vector<std::string>()> exclusions;
  // Called (on the restore thread) whenever the dictation stays on the
  // clipboard instead of the user's content: the user is told it waits there
  // for a manual paste.
  std::function<void()> dictation_left_on_clipboard;
};

inline constexpr Millis kRestoreFixedGuard{500};
inline constexpr Millis kRestoreFieldWindow{2000};
inline constexpr Millis kRestorePoll{100};
// With no field to watch: how long a target may take to ask for the
// dictation, how long its requests must have stopped before the restore
// (where the clipboard does not say otherwise), and the latest restore while
// it keeps asking; the clipboard's requests are looked at this often.
inline constexpr Millis kRequestWindow{10'000};
inline constexpr Millis kRequestQuiet{3'000};
inline constexpr Millis kRequestCap{15'000};
inline constexpr Millis kRequestPoll{10};
// A clipboard manager that re-owns a copy of what was written (as it stands,
// or trimmed of white space, as some are set to) does so moments after the
// write; a user who copies the dictated words must first see them arrive,
// select and copy them, which takes longer than this after the keystroke.
inline constexpr Millis kManagerCopyWindow{1000};

// The body of the restore thread.
RestoreResult run_paste_restore(const RestoreContext& context, const RestoreJob& job);

// Starts run_paste_restore on a thread of its own, never joined.
Status start_restore_thread(RestoreContext context, RestoreJob job);

}  // namespace parlavo::delivery
