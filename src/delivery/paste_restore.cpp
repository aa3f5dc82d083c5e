#include "delivery/paste_restore.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "delivery/dictation_count.hpp"
#include "delivery/log_targets.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery {
namespace {

struct WaitOutcome {
  std::optional<RestoreReason> reason;  // nothing: the dictation stays
  std::string_view keep_reason;
};

// With no field to watch: the fixed guard, and past it, while the clipboard
// can tell that nobody has asked for the dictation yet, until a target does
// (a busy target reads it late, and would paste the user's old content) or
// the request window ends.
WaitOutcome fixed_guard(Timer& timer, ClipboardPort& clipboard, Instant keystroke) {
  timer.sleep_until(keystroke + kRestoreFixedGuard);
  while (clipboard.text_requested() == false && timer.now() + kRequestPoll <= keystroke + kRequestWindow) {
    timer.sleep_for(kRequestPoll);
  }
  return {RestoreReason::NoReadableField, {}};
}

WaitOutcome wait_for_field(const RestoreContext& context, const RestoreJob& job) {
  auto& timer = *context.timer;
  if (text::trim(job.text).empty() || !context.fields) return fixed_guard(timer, *context.clipboard, job.keystroke);
  std::shared_ptr<ProbedField> field = job.field;
  if (!job.field_probed) {
    const auto exclusions = context.exclusions ? context.exclusions() : std::vector<std::string>{};
    field = context.fields->probe_focused_field(exclusions);
  }
  if (!field) return fixed_guard(timer, *context.clipboard, job.keystroke);
  const auto deadline = job.keystroke + kRestoreFieldWindow;
  std::optional<std::string> first;
  for (;;) {
    if (auto current = field->read_text()) {
      if (count_dictation(*current, job.text) > job.shown_before) return {RestoreReason::FieldShows, {}};
      if (!first) {
        first = std::move(*current);
      } else if (*current != *first) {
        return {RestoreReason::FieldChanged, {}};
      }
    }
    if (timer.now() + kRestorePoll > deadline) {
      if (!first) return {RestoreReason::FieldNeverAnswered, {}};
      return {std::nullopt, "the field answered but never showed the dictation"};
    }
    timer.sleep_for(kRestorePoll);
  }
}

void restore_saved_clipboard(ClipboardPort& clipboard, const SavedClipboard& saved) {
  if (const auto* text = std::get_if<SavedText>(&saved)) {
    (void)clipboard.write_text(text->text);
  } else if (const auto* image = std::get_if<SavedImage>(&saved)) {
    clipboard_log()->info("Restoring image to clipboard");
    (void)clipboard.write_image(image->image);
  } else {
    (void)clipboard.clear();
  }
}

// Unchanged since the paste: the same change count, or a clipboard manager
// that took the clipboard over with the dictation itself.
bool unchanged_since_paste(ClipboardPort& clipboard, const PendingRestore& pending) {
  if (clipboard.sequence_number() == pending.sequence_number) return true;
  auto text = clipboard.read_text();
  return text && *text && **text == pending.pasted;
}

}  // namespace

std::string_view restore_reason_text(RestoreReason reason) {
  switch (reason) {
    case RestoreReason::FieldShows:
      return "the field shows the dictation";
    case RestoreReason::FieldChanged:
      return "the field changed after the paste";
    case RestoreReason::FieldNeverAnswered:
      return "the field never answered, waited the whole window";
    case RestoreReason::NoReadableField:
      return "no readable field, fixed guard";
  }
  return "";
}

RestoreResult run_paste_restore(const RestoreContext& context, const RestoreJob& job) {
  WaitOutcome waited;
  try {
    waited = wait_for_field(context, job);
  } catch (const std::exception&) {
    waited = {std::nullopt, "the wait for the field failed"};
  }
  const auto elapsed = std::chrono::duration_cast<Millis>(context.timer->now() - job.keystroke).count();
  auto lock = context.slot->lock();
  auto& pending = context.slot->pending(lock);
  if (!pending || pending->generation != job.generation) {
    paste_restore_log()->debug("Clipboard restore withdrawn after {}ms: a newer paste or a stall took over", elapsed);
    return RestoreResult::Withdrawn;
  }
  const auto restore = std::exchange(pending, std::nullopt);
  if (!waited.reason) {
    paste_restore_log()->warn(
        "Clipboard not restored ({}ms after the keystroke): {}; the dictation stays in the clipboard for a manual "
        "Ctrl+V",
        elapsed, waited.keep_reason);
    return RestoreResult::DictationKept;
  }
  if (!unchanged_since_paste(*context.clipboard, *restore)) {
    paste_restore_log()->info(
        "Clipboard not restored ({}ms after the keystroke): it changed since the paste, the new content stays",
        elapsed);
    return RestoreResult::ClipboardChanged;
  }
  restore_saved_clipboard(*context.clipboard, restore->saved);
  paste_restore_log()->info("Clipboard restored {}ms after the keystroke: {}", elapsed,
                            restore_reason_text(*waited.reason));
  return RestoreResult::Restored;
}

Status start_restore_thread(RestoreContext context, RestoreJob job) {
  try {
    std::thread([context = std::move(context), job = std::move(job)] {
      set_current_thread_name("parlavo-paste-restore");
      run_paste_restore(context, job);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

}  // namespace parlavo::delivery
