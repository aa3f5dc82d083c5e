#include "delivery/clipboard_paste.hpp"

#include <fmt/format.h>

#include "delivery/field_before_paste.hpp"
#include "delivery/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {
namespace {

std::string ms(Duration d) { return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count()); }

SavedClipboard read_saved(ClipboardPort& clipboard) {
  if (auto text = clipboard.read_text(); text && *text && !(*text)->empty()) return SavedText{std::move(**text)};
  if (auto image = clipboard.read_image(); image && *image) return SavedImage{std::move(**image)};
  return SavedNothing{};
}

Status write_saved_clipboard(ClipboardPort& clipboard, const SavedClipboard& saved) {
  if (const auto* text = std::get_if<SavedText>(&saved)) return clipboard.write_text(text->text);
  if (const auto* image = std::get_if<SavedImage>(&saved)) return clipboard.write_image(image->image);
  return clipboard.clear();
}

struct SettleResult {
  Duration elapsed;
  bool settled;
};

// X11 has no clipboard lock: the clipboard has settled once its change
// counter moved past the number read before the write.
SettleResult settle(Timer& timer, ClipboardPort& clipboard, std::uint32_t before_write, Millis delay) {
  const auto bounds = settle_bounds(delay);
  const auto start = timer.now();
  for (;;) {
    const bool settled = clipboard.sequence_number() != before_write;
    const auto elapsed = timer.now() - start;
    if (settled && elapsed >= bounds.minimum) return {elapsed, true};
    if (elapsed >= bounds.maximum) return {elapsed, settled};
    timer.sleep_for(std::min<Duration>(bounds.maximum - elapsed, Millis(1)));
  }
}

struct KeyStep {
  bool is_named;
  NamedKey named;
  RawKey raw;
  Direction direction;
  const char* failure;
  bool hold_after = false;
};

std::vector<KeyStep> keystroke_steps(settings::PasteMethod method) {
  using M = settings::PasteMethod;
  const KeyStep ctrl_down{true, NamedKey::Control, RawKey::V, Direction::Press, "Failed to press modifier key: {}"};
  const KeyStep ctrl_up{true, NamedKey::Control, RawKey::V, Direction::Release, "Failed to release modifier key: {}"};
  const KeyStep shift_down{true, NamedKey::Shift, RawKey::V, Direction::Press, "Failed to press Shift key: {}"};
  const KeyStep shift_up{true, NamedKey::Shift, RawKey::V, Direction::Release, "Failed to release Shift key: {}"};
  const KeyStep v{false, NamedKey::Control, RawKey::V, Direction::Click, "Failed to click V key: {}", true};
  const KeyStep insert{false, NamedKey::Control, RawKey::Insert, Direction::Click, "Failed to click Insert key: {}",
                       true};
  switch (method) {
    case M::CtrlV:
      return {ctrl_down, v, ctrl_up};
    case M::ShiftInsert:
      return {shift_down, insert, shift_up};
    case M::CtrlShiftV:
      return {ctrl_down, shift_down, v, shift_up, ctrl_up};
    default:
      return {};
  }
}

Status send_keystroke(Timer& timer, KeySimulator& keys, const std::vector<KeyStep>& steps) {
  for (const auto& step : steps) {
    const auto sent = step.is_named ? keys.key(step.named, step.direction) : keys.raw_key(step.raw, step.direction);
    if (!sent) return fail(fmt::vformat(step.failure, fmt::make_format_args(sent.error().message)));
    if (step.hold_after) timer.sleep_for(kKeyHold);
  }
  return {};
}

}  // namespace

std::optional<PendingRestore> PasteRestoreSlot::take() {
  std::lock_guard guard(mutex_);
  return std::exchange(pending_, std::nullopt);
}

void PasteRestoreSlot::arm(PendingRestore restore) {
  std::lock_guard guard(mutex_);
  pending_ = std::move(restore);
}

void PasteRestoreSlot::withdraw(std::uint64_t generation) {
  std::lock_guard guard(mutex_);
  if (pending_ && pending_->generation == generation) pending_.reset();
}

SettleBounds settle_bounds(Millis delay_before) {
  const bool short_floor = delay_before >= Millis(16) && delay_before <= Millis(60);
  return {short_floor ? Millis(15) : delay_before, delay_before};
}

bool paste_strained(Duration before_keystroke, Duration read, Duration keystroke) {
  return before_keystroke >= Millis(250) || read >= Millis(50) || keystroke >= kKeyHold + Millis(100);
}

Duration guard_time(bool strained, Millis delay_after) {
  if (!strained) return delay_after;
  return std::max<Duration>(delay_after, Millis(500));
}

Status paste_via_clipboard(ClipboardPasteContext& context, InputState& input, const std::string& text,
                           settings::PasteMethod method, Millis delay_before, Millis delay_after, Instant paste_start) {
  auto& timer = *context.timer;
  auto& clipboard = *context.clipboard;
  const auto pre = timer.now() - paste_start;
  const auto read_start = timer.now();

  // Take over a restore that still waits while the clipboard holds its
  // dictation, else save what the clipboard holds now.
  SavedClipboard saved;
  bool took_over = false;
  auto previous = context.slot->take();
  if (previous && previous->sequence_number == clipboard.sequence_number()) {
    clipboard_log()->debug("Paste takes over the clipboard the previous dictation still waited to restore");
    saved = std::move(previous->saved);
    took_over = true;
  } else {
    saved = read_saved(clipboard);
  }
  const auto read = timer.now() - read_start;
  const auto before_write = clipboard.sequence_number();

  const auto write_start = timer.now();
  int attempts = 0;
  Status written = fail("not written");
  while (attempts < 3) {
    ++attempts;
    written = clipboard.write_text(text);
    if (written) break;
    written = fail("Failed to write to clipboard: " + written.error().message);
    if (attempts < 3) timer.sleep_for(kWriteRetry);
  }
  if (attempts > 1) {
    clipboard_log()->info("Clipboard write needed {} attempt(s), {}", attempts, written ? "succeeded" : "failed");
  }
  if (!written) {
    // The clipboard still holds the previous dictation when this paste took
    // over its restore: the user's content goes back now.
    if (took_over) (void)write_saved_clipboard(clipboard, saved);
    return written;
  }
  const auto write = timer.now() - write_start;

  const auto settled = settle(timer, clipboard, before_write, delay_before);

  // How often the field shows the dictation already, read before the
  // keystroke: the restore waits for one more, in the same field.
  auto field = look_at_field_before_paste(timer, context.fields.get(), context.exclusions, text);

  const auto steps = keystroke_steps(method);
  if (steps.empty()) {
    // No key was sent, so nobody can read the dictation late: the user's
    // content goes back at once.
    (void)write_saved_clipboard(clipboard, saved);
    return fail("Invalid paste method for clipboard paste");
  }
  std::string lock_note;
  Duration lock{};
  Duration before_keystroke{};
  Instant keystroke_start;
  Status keyed;
  {
    auto lease = lock_input_or_fresh(input, "paste keystroke");
    if (auto* shared = std::get_if<InputAcquired>(&lease)) {
      lock = shared->waited;
      if (shared->seen) {
        lock_note = fmt::format(", lock waited behind '{}' on thread {}", shared->seen->who, shared->seen->thread);
      }
    } else {
      lock = std::get<InputFresh>(lease).waited;
      lock_note = ", lock timed out, typed through a fresh instance";
    }
    before_keystroke = timer.now() - paste_start;
    keystroke_start = timer.now();
    auto keys = lease_simulator(lease);
    keyed = keys ? send_keystroke(timer, **keys, steps) : Status(std::unexpected(keys.error()));
  }
  const auto keystroke = timer.now() - keystroke_start;
  const auto after_paste = clipboard.sequence_number();

  std::string note1, note2;
  Duration guard{};
  const auto late_line = [&](Duration guard_ms) {
    clipboard_log()->warn(
        "Paste reached the keystroke {} after it started (guard {}): the previous clipboard is not restored, so a "
        "target that is behind cannot paste it instead of the dictation; the dictation stays in the clipboard",
        ms(before_keystroke), ms(guard_ms));
  };
  if (before_keystroke >= kLateKeystroke) {
    late_line(Duration::zero());
    note1 = ", late: previous clipboard not restored";
  } else {
    const bool strained = paste_strained(before_keystroke, read, keystroke);
    const auto planned = guard_time(strained, delay_after);
    // A failed key event may still have reached the target, which may read
    // the clipboard late: the restore is armed as usual.
    const auto generation = context.slot->next_generation();
    context.slot->arm({after_paste, std::move(saved), generation, text});
    if (auto started = context.start_restore(
            {text, keystroke_start, generation, field.shown_before, field.probed, std::move(field.field)});
        !started) {
      paste_restore_log()->error("Failed to start the clipboard restore: {}", started.error().message);
      context.slot->withdraw(generation);
    }
    if (!keyed) return keyed;
    const auto guard_start = timer.now();
    timer.sleep_for(planned);
    guard = timer.now() - guard_start;
    if (guard >= planned + kGuardOverrun) {
      context.slot->withdraw(generation);
      late_line(guard);
      note1 = ", late: previous clipboard not restored";
    } else {
      note1 = strained ? ", strained: guard lengthened before the restore" : "";
      note2 = ", restore deferred until the field shows the dictation";
    }
  }
  if (!keyed) return keyed;

  if (clipboard_log()->should_log(spdlog::level::info)) {
    const auto total = pre + read + write + settled.elapsed + field.took + lock + keystroke + guard;
    const auto before = pre + read + write + settled.elapsed + field.took + lock;
    clipboard_log()->info(
        "Clipboard paste phases: pre {}, read {}, write {}, settle {}, probe {}, lock {}, keystroke {}, guard {}, "
        "restore {}, total {} (before keystroke {}) [settle: {}{}{}{}]",
        ms(pre), ms(read), ms(write), ms(settled.elapsed), ms(field.took), ms(lock), ms(keystroke), ms(guard),
        ms(Duration::zero()), ms(total), ms(before),
        settled.settled ? "clipboard write confirmed" : "clipboard write unconfirmed, pasting anyway", lock_note, note1,
        note2);
  }
  return {};
}

}  // namespace parlavo::delivery
