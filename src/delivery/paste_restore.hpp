#pragma once
// Puts the user's clipboard back after a clipboard paste, on a thread of its
// own, once the target has taken the paste: as soon as the focused field
// shows the dictation once more than before the keystroke, or changes; after
// a fixed guard when there is no field to watch. The clipboard is left alone
// when someone else wrote it since the paste, when a newer paste took the
// slot over, or when the field answered but never showed the dictation.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/clipboard_paste.hpp"
#include "delivery/platform.hpp"

namespace parlavo::delivery {

enum class RestoreReason { FieldShows, FieldChanged, FieldNeverAnswered, NoReadableField };
std::string_view restore_reason_text(RestoreReason reason);

enum class RestoreResult { Restored, DictationKept, ClipboardChanged, Withdrawn };

struct RestoreContext {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot;
  std::shared_ptr<FieldProbe> fields;  // may be null: no field to watch
  std::function<std::vector<std::string>()> exclusions;
};

inline constexpr Millis kRestoreFixedGuard{500};
inline constexpr Millis kRestoreFieldWindow{2000};
inline constexpr Millis kRestorePoll{100};
// With no field to watch, how long the restore waits past the fixed guard
// for a target to ask for the dictation, polling the clipboard.
inline constexpr Millis kRequestWindow{10'000};
inline constexpr Millis kRequestPoll{10};

// The body of the restore thread.
RestoreResult run_paste_restore(const RestoreContext& context, const RestoreJob& job);

// Starts run_paste_restore on a thread of its own, never joined.
Status start_restore_thread(RestoreContext context, RestoreJob job);

}  // namespace parlavo::delivery
