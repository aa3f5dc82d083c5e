#pragma once
// A paste through the clipboard: the text goes on the clipboard, the paste
// keystroke follows once the clipboard has settled (the main loop serving
// other work during every wait of the paste), and the user's own
// clipboard waits in the pending-restore slot for the restore thread to put
// it back once the target has taken the paste. A newer paste takes over a
// restore that still waits, so a dictation is never saved as if it were the
// user's clipboard.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "delivery/input_lock.hpp"
#include "delivery/platform.hpp"
#include "settings/enums.hpp"

namespace parlavo::delivery {

struct SavedText {
  std::string text;
};
struct SavedImage {
  ClipboardImage image;
};
struct SavedNothing {};
// The clipboard held something that could not be read (its owner did not
// answer, or showed no forms): nothing can be put back, and emptying the
// clipboard would throw away what the user had, so the restore leaves it.
struct SavedUnreadable {
  std::string reason;
};
using SavedClipboard = std::variant<SavedText, SavedImage, SavedNothing, SavedUnreadable>;

// What the clipboard holds now, as a restore puts it back; a read that fails
// is saved as unreadable.
SavedClipboard read_saved_clipboard(ClipboardPort& clipboard);

// Puts saved contents back: text or image as saved, nothing as an empty
// clipboard; an unreadable clipboard is left as it is.
Status write_saved_clipboard(ClipboardPort& clipboard, const SavedClipboard& saved);

struct PendingRestore {
  std::uint32_t sequence_number = 0;  // right after the paste keystroke
  SavedClipboard saved;
  std::uint64_t generation = 0;
  std::string pasted;  // the dictation the clipboard holds meanwhile
};

// The pending-restore slot, the paste generation counter, and what the
// pastes have learnt of a clipboard manager that takes every write over.
class PasteRestoreSlot {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // With the lock held:
  std::optional<PendingRestore>& pending(const std::unique_lock<std::mutex>&) { return pending_; }

  std::optional<PendingRestore> take();
  std::uint64_t next_generation() { return generation_.fetch_add(1); }
  void arm(PendingRestore restore);
  // Empties the slot if it holds a restore of this generation.
  void withdraw(std::uint64_t generation);

  // How long after a write of ours a clipboard manager last took the
  // clipboard over with its copy of it; nothing: no manager seen, or it has
  // stopped doing so.
  std::optional<Duration> manager_takeover();
  void note_manager_takeover(std::optional<Duration> after_write);

 private:
  std::mutex mutex_;
  std::optional<PendingRestore> pending_;
  std::optional<Duration> manager_takeover_;  // under mutex_
  std::atomic<std::uint64_t> generation_{1};
};

// What a restore thread is handed.
struct RestoreJob {
  std::string text;
  Instant keystroke;
  std::uint64_t generation = 0;
  std::size_t shown_before = 0;  // occurrences of the text in the field before the keystroke
  // The field the paste found before its keystroke, when it looked: the
  // restore reads that one instead of searching again.
  bool field_probed = false;
  std::shared_ptr<ProbedField> field;
  // The clipboard's sequence number as the dictation's write left it: a
  // later change is another program's.
  std::uint32_t written_sequence = 0;
  // The client the keystroke went to, as the clipboard knows its
  // requestors: only its requests are the target's (a clipboard manager
  // polling beside it is not). Nothing: every request counts.
  std::optional<Requestor> target;
  // When the dictation was written.
  Instant written_at;
};

struct ClipboardPasteContext {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<LoopTimer> loop;  // every pause of the paste
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot;
  std::shared_ptr<FieldProbe> fields;  // may be null: the field is not read before the keystroke
  // The programs whose fields are never read, asked at each paste (the user
  // may change the list at any time); may be empty: none.
  std::function<std::vector<std::string>()> exclusions;
  std::shared_ptr<HeldKeys> held_keys;  // may be null: the keystroke does not wait for the user's keys
  // Starts the restore thread; an error when it cannot be started.
  std::function<Status(RestoreJob)> start_restore;
  // Called when a late or stalled paste leaves the dictation on the clipboard
  // instead of the user's content; may be empty.
  std::function<void()> dictation_left_on_clipboard;
};

// The settle wait's bounds for a "delay before" of D: at least 15 ms for D
// from 16 to 60 ms, else D; at most D.
struct SettleBounds {
  Millis minimum;
  Millis maximum;
};
SettleBounds settle_bounds(Millis delay_before);

// A paste is strained when it reached the keystroke 250 ms or more after it
// began, its read took 50 ms or more, or its keystroke 200 ms or more; its
// guard is then at least 500 ms.
bool paste_strained(Duration before_keystroke, Duration read, Duration keystroke);
Duration guard_time(bool strained, Millis delay_after);

// A clipboard manager that takes every write over does so some time after
// it (tens of milliseconds, more on a busy machine): a target reading the
// clipboard while it changes hands may drop the paste (Chromium does). Where
// one took an earlier write over, the keystroke waits for the change of
// hands, at most this long after the write; where another program read the
// dictation before the keystroke (a manager copying it), at most the second.
inline constexpr Millis kManagerTakeoverWait{500};
inline constexpr Millis kFirstTakeoverWait{300};

inline constexpr Millis kLateKeystroke{1000};
inline constexpr Millis kGuardOverrun{250};
inline constexpr Millis kKeyHold{100};
inline constexpr Millis kWriteRetry{25};

// Whether a paste failed because a key event of its keystroke could not be
// sent: the dictation is then on the clipboard, and no restore was armed.
bool paste_key_failed(const Error& error);

// Why a paste's key could not be sent, as far as the error tells.
enum class PasteKeyFailure {
  Refused,  // the desktop did not allow simulated keys, or ended them
  Missing,  // the keyboard layout has no key for one of the keystroke's keys
  Other,    // the simulator failed otherwise
};
// For an error that paste_key_failed admits; `key` is the key it names
// ("V", "Insert", "Ctrl", "Shift").
struct PasteKeyFault {
  PasteKeyFailure failure = PasteKeyFailure::Other;
  std::string key;
};
PasteKeyFault paste_key_fault(const Error& error);

using PasteDone = std::function<void(Status)>;

// Runs on the loop, never sleeping there: the write retries, the settle
// wait, the key hold and the guard are loop timers; the input lease is held
// from the first key to the last. `done` gets the outcome once the guard is
// over; `keyed`, when given, runs as soon as the paste keystroke has been
// sent, before the guard: the text is in the target then. The context and
// the input state outlive the paste.
void paste_via_clipboard(ClipboardPasteContext& context, InputState& input, const std::string& text,
                         settings::PasteMethod method, Millis delay_before, Millis delay_after, Instant paste_start,
                         PasteDone done, std::function<void()> keyed = {});

}  // namespace parlavo::delivery
