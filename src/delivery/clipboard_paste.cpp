#include "delivery/clipboard_paste.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "delivery/field_before_paste.hpp"
#include "delivery/keys_up.hpp"
#include "delivery/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {
namespace {

std::string ms(Duration d) { return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count()); }

SavedClipboard unreadable(const Error& error) {
  clipboard_log()->warn(
      "The clipboard could not be read before the paste ({}): saved as unreadable, so the restore leaves the "
      "clipboard alone instead of emptying it",
      error.message);
  return SavedUnreadable{error.message};
}

}  // namespace

SavedClipboard read_saved_clipboard(ClipboardPort& clipboard) {
  auto text = clipboard.read_text();
  if (!text) return unreadable(text.error());
  if (*text && !(*text)->empty()) return SavedText{std::move(**text)};
  auto image = clipboard.read_image();
  if (!image) return unreadable(image.error());
  if (*image) return SavedImage{std::move(**image)};
  return SavedNothing{};
}

Status write_saved_clipboard(ClipboardPort& clipboard, const SavedClipboard& saved) {
  if (const auto* text = std::get_if<SavedText>(&saved)) return clipboard.write_text(text->text);
  if (const auto* image = std::get_if<SavedImage>(&saved)) return clipboard.write_image(image->image);
  if (std::holds_alternative<SavedUnreadable>(saved)) return {};
  return clipboard.clear();
}

namespace {

using namespace std::string_view_literals;

// The failure of each key event of a keystroke, followed by the simulator's
// error text.
constexpr std::array kKeyFailures{"Failed to press modifier key: "sv, "Failed to release modifier key: "sv,
                                  "Failed to press Shift key: "sv,    "Failed to release Shift key: "sv,
                                  "Failed to click V key: "sv,        "Failed to click Insert key: "sv};
enum KeyFailure { kCtrlDown, kCtrlUp, kShiftDown, kShiftUp, kVClick, kInsertClick };

struct KeyStep {
  bool is_named;
  NamedKey named;
  RawKey raw;
  Direction direction;
  KeyFailure failure;
  bool hold_after = false;
};

std::vector<KeyStep> keystroke_steps(settings::PasteMethod method) {
  using M = settings::PasteMethod;
  const KeyStep ctrl_down{true, NamedKey::Control, RawKey::V, Direction::Press, kCtrlDown};
  const KeyStep ctrl_up{true, NamedKey::Control, RawKey::V, Direction::Release, kCtrlUp};
  const KeyStep shift_down{true, NamedKey::Shift, RawKey::V, Direction::Press, kShiftDown};
  const KeyStep shift_up{true, NamedKey::Shift, RawKey::V, Direction::Release, kShiftUp};
  const KeyStep v{false, NamedKey::Control, RawKey::V, Direction::Click, kVClick, true};
  const KeyStep insert{false, NamedKey::Control, RawKey::Insert, Direction::Click, kInsertClick, true};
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

Status key_failed(const KeyStep& step, const Error& error) {
  return fail(std::string(kKeyFailures[step.failure]) + error.message);
}

}  // namespace

bool paste_key_failed(const Error& error) {
  return std::ranges::any_of(kKeyFailures,
                             [&](std::string_view failure) { return error.message.starts_with(failure); });
}

PasteKeyFault paste_key_fault(const Error& error) {
  const std::string_view message = error.message;
  PasteKeyFault fault;
  constexpr std::array kKeyNames{"Ctrl"sv, "Ctrl"sv, "Shift"sv, "Shift"sv, "V"sv, "Insert"sv};
  for (std::size_t i = 0; i < kKeyFailures.size(); ++i) {
    if (message.starts_with(kKeyFailures[i])) fault.key = kKeyNames[i];
  }
  if (message.find(platform::kNoKeyInLayout) != std::string_view::npos) {
    fault.failure = PasteKeyFailure::Missing;
  } else if (message.find(platform::kKeysRefused) != std::string_view::npos ||
             message.find(platform::kKeysEnded) != std::string_view::npos) {
    fault.failure = PasteKeyFailure::Refused;
  }
  return fault;
}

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

std::optional<Duration> PasteRestoreSlot::manager_takeover() {
  std::lock_guard guard(mutex_);
  return manager_takeover_;
}

void PasteRestoreSlot::note_manager_takeover(std::optional<Duration> after_write) {
  std::lock_guard guard(mutex_);
  manager_takeover_ = after_write;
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

namespace {

// One clipboard paste on the loop, step by step; each step that waits hands
// the next to a loop timer, and the run lives as long as a step holds it.
class ClipboardPasteRun : public std::enable_shared_from_this<ClipboardPasteRun> {
 public:
  ClipboardPasteRun(ClipboardPasteContext& context, InputState& input, std::string text,
                    settings::PasteMethod method, Millis delay_before, Millis delay_after, Instant paste_start,
                    PasteDone done, std::function<void()> keyed)
      : context_(context),
        input_(input),
        timer_(*context.timer),
        clipboard_(*context.clipboard),
        text_(std::move(text)),
        method_(method),
        delay_before_(delay_before),
        delay_after_(delay_after),
        paste_start_(paste_start),
        done_(std::move(done)),
        on_keyed_(std::move(keyed)) {}

  void start() {
    pre_ = timer_.now() - paste_start_;
    const auto read_start = timer_.now();
    // Take over a restore that still waits while the clipboard holds its
    // dictation, else save what the clipboard holds now.
    auto previous = context_.slot->take();
    if (previous && previous->sequence_number == clipboard_.sequence_number()) {
      clipboard_log()->debug("Paste takes over the clipboard the previous dictation still waited to restore");
      saved_ = std::move(previous->saved);
      took_over_ = true;
    } else {
      saved_ = read_saved_clipboard(clipboard_);
    }
    read_ = timer_.now() - read_start;
    before_write_ = clipboard_.sequence_number();
    write_start_ = timer_.now();
    write_attempt();
  }

 private:
  void later(Duration delay, void (ClipboardPasteRun::*step)()) {
    context_.loop->after(delay, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  void write_attempt() {
    ++attempts_;
    written_ = clipboard_.write_text(text_);
    if (!written_) {
      written_ = fail("Failed to write to clipboard: " + written_.error().message);
      if (attempts_ < 3) return later(kWriteRetry, &ClipboardPasteRun::write_attempt);
    }
    if (attempts_ > 1) {
      clipboard_log()->info("Clipboard write needed {} attempt(s), {}", attempts_, written_ ? "succeeded" : "failed");
    }
    if (!written_) {
      // The clipboard still holds the previous dictation when this paste took
      // over its restore: the user's content goes back now.
      if (took_over_) (void)write_saved_clipboard(clipboard_, saved_);
      return finish(written_);
    }
    write_ = timer_.now() - write_start_;
    // The write moves the sequence number once; a later move before the
    // restore is another program's.
    written_sequence_ = before_write_ + 1;
    settle_start_ = timer_.now();
    settle_check();
  }

  // X11 has no clipboard lock: the clipboard has settled once its change
  // counter moved past the number read before the write.
  void settle_check() {
    const auto bounds = settle_bounds(delay_before_);
    settled_ = clipboard_.sequence_number() != before_write_;
    settle_ = timer_.now() - settle_start_;
    const bool over = (settled_ && settle_ >= bounds.minimum) || settle_ >= bounds.maximum;
    if (!over) return later(std::min<Duration>(bounds.maximum - settle_, Millis(1)), &ClipboardPasteRun::settle_check);
    takeover_start_ = timer_.now();
    if (context_.slot->manager_takeover()) {
      takeover_until_ = write_start_ + kManagerTakeoverWait;
    } else if (another_program_read()) {
      takeover_until_ = write_start_ + kFirstTakeoverWait;
    } else {
      return probe_and_lease();
    }
    takeover_check();
  }

  // Whether a program other than the one with the keyboard focus has read
  // the dictation since the write: a clipboard manager copying it.
  bool another_program_read() {
    const auto requests = clipboard_.requests();
    if (!requests) return false;
    const auto read = [](const ClipboardRequest& r) { return r.text && r.from; };
    if (std::ranges::none_of(*requests, read)) return false;
    const auto focus = clipboard_.keyboard_focus();
    return std::ranges::any_of(*requests, [&](const ClipboardRequest& r) {
      return read(r) && (!focus || r.from->client != focus->client);
    });
  }

  // The keystroke waits for a clipboard manager's takeover of the write, so
  // that the target reads the manager's copy rather than ours while it
  // changes hands. A manager that did not come is forgotten.
  void takeover_check() {
    const auto now = timer_.now();
    if (const auto now_sequence = clipboard_.sequence_number();
        now_sequence != before_write_ && now_sequence != written_sequence_) {
      const auto after = now - write_start_;
      context_.slot->note_manager_takeover(after);
      takeover_note_ = fmt::format(", a clipboard manager took the write over after {}", ms(after));
    } else if (now < takeover_until_) {
      return later(Millis(1), &ClipboardPasteRun::takeover_check);
    } else {
      context_.slot->note_manager_takeover(std::nullopt);
    }
    takeover_ = timer_.now() - takeover_start_;
    probe_and_lease();
  }

  void probe_and_lease() {
    // How often the field shows the dictation already, read before the
    // keystroke: the restore waits for one more, in the same field.
    const auto exclusions = context_.exclusions ? context_.exclusions() : std::vector<std::string>{};
    field_ = look_at_field_before_paste(timer_, context_.fields.get(), exclusions, text_);
    steps_ = keystroke_steps(method_);
    if (steps_.empty()) {
      // No key was sent, so nobody can read the dictation late: the user's
      // content goes back at once.
      (void)write_saved_clipboard(clipboard_, saved_);
      return finish(fail("Invalid paste method for clipboard paste"));
    }
    wait_for_keys_up(*context_.loop, timer_, context_.held_keys, [self = shared_from_this()](KeysUp up) {
      self->keys_ = up.waited;
      self->keys_note_ = keys_up_note(up);
      lock_input_or_fresh_on_loop(*self->context_.loop, self->input_, "paste keystroke",
                                  [self](InputLease lease) { self->leased(std::move(lease)); });
    });
  }

  void leased(InputLease lease) {
    if (auto* shared = std::get_if<InputAcquired>(&lease)) {
      lock_ = shared->waited;
      if (shared->seen) {
        lock_note_ = fmt::format(", lock waited behind '{}' on thread {}", shared->seen->who, shared->seen->thread);
      }
    } else {
      lock_ = std::get<InputFresh>(lease).waited;
      lock_note_ = ", lock timed out, typed through a fresh instance";
    }
    lease_.emplace(std::move(lease));
    before_keystroke_ = timer_.now() - paste_start_;
    keystroke_start_ = timer_.now();
    // Without a simulator the keystroke's first key is the one that fails.
    auto keys = lease_simulator(*lease_);
    if (!keys) return keystroke_over(key_failed(steps_.front(), keys.error()));
    send_keys();
  }

  // The keys of the method in order; the key hold after the click is a
  // loop timer, the lease held across it.
  void send_keys() {
    auto& keys = **lease_simulator(*lease_);
    while (next_key_ < steps_.size()) {
      const auto& step = steps_[next_key_++];
      const auto sent = step.is_named ? keys.key(step.named, step.direction) : keys.raw_key(step.raw, step.direction);
      if (!sent) {
        release_held(keys);
        if (method_ == settings::PasteMethod::CtrlV && step.failure == kVClick &&
            sent.error().message.find(platform::kNoKeyInLayout) != std::string::npos && !insert_instead_) {
          // A keyboard layout without a v, on a desktop that cannot lend
          // one: Shift+Insert pastes the clipboard in GTK, Qt and browsers
          // and needs no letter.
          clipboard_log()->info("The keyboard layout has no key for v ({}); pasting with Shift+Insert",
                                sent.error().message);
          insert_instead_ = true;
          steps_ = keystroke_steps(settings::PasteMethod::ShiftInsert);
          next_key_ = 0;
          continue;
        }
        return keystroke_over(key_failed(step, sent.error()));
      }
      if (step.is_named && step.direction == Direction::Press) down_.push_back(step.named);
      if (step.is_named && step.direction == Direction::Release) std::erase(down_, step.named);
      if (step.hold_after) return later(kKeyHold, &ClipboardPasteRun::send_keys);
    }
    keystroke_over({});
  }

  // A keystroke that failed part-way still lets go of every key it pressed,
  // the last first: a Ctrl left down turns the user's next keys into
  // shortcuts. A release that fails is the failure already being reported.
  void release_held(KeySimulator& keys) {
    for (auto held = down_.rbegin(); held != down_.rend(); ++held) {
      if (auto released = keys.key(*held, Direction::Release); !released) {
        clipboard_log()->warn("A key of the failed paste keystroke could not be released: {}",
                              released.error().message);
      }
    }
    down_.clear();
  }

  void keystroke_over(Status keyed) {
    lease_.reset();
    keystroke_ = timer_.now() - keystroke_start_;
    if (!keyed) {
      // Whatever part of the keystroke reached the target, the dictation
      // stays on the clipboard for the user's own Ctrl+V: with the history or
      // the recordings off it may be the text's only copy, so no restore is
      // armed that could take it away. The user's clipboard is not put back.
      clipboard_log()->warn(
          "The paste keystroke failed after {}: the dictation stays in the clipboard, the previous clipboard is not "
          "restored",
          ms(keystroke_));
      return finish(std::move(keyed));
    }
    const auto after_paste = clipboard_.sequence_number();
    auto target = clipboard_.keyboard_focus();
    // The user's keys held the keystroke back, not a stall: a target is no
    // later for it.
    const auto stalled = before_keystroke_ - keys_ - takeover_;
    if (stalled >= kLateKeystroke) {
      late_line(Duration::zero());
      note1_ = ", late: previous clipboard not restored";
      keyed_in();
      left_on_clipboard();
      return log_phases();
    }
    strained_ = paste_strained(stalled, read_, keystroke_);
    planned_ = guard_time(strained_, delay_after_);
    generation_ = context_.slot->next_generation();
    context_.slot->arm({after_paste, std::move(saved_), generation_, text_});
    if (auto started = context_.start_restore({text_, keystroke_start_, generation_, field_.shown_before, field_.probed,
                                               std::move(field_.field), written_sequence_, std::move(target),
                                               write_start_});
        !started) {
      paste_restore_log()->error("Failed to start the clipboard restore: {}", started.error().message);
      context_.slot->withdraw(generation_);
    }
    keyed_in();
    guard_start_ = timer_.now();
    later(planned_, &ClipboardPasteRun::guard_over);
  }

  void keyed_in() {
    if (auto keyed = std::exchange(on_keyed_, nullptr)) keyed();
  }

  // The guard holds back the end of the paste, and with it the submit key,
  // the clipboard copy and the next paste; a guard that lasted far longer
  // than planned means the loop stalled, and the target may be as late.
  void guard_over() {
    guard_ = timer_.now() - guard_start_;
    if (guard_ >= planned_ + kGuardOverrun) {
      context_.slot->withdraw(generation_);
      late_line(guard_);
      note1_ = ", late: previous clipboard not restored";
      left_on_clipboard();
    } else {
      note1_ = strained_ ? ", strained: guard lengthened before the restore" : "";
      note2_ = ", restore deferred until the field shows the dictation";
    }
    log_phases();
  }

  void late_line(Duration guard) const {
    clipboard_log()->warn(
        "Paste reached the keystroke {} after it started (guard {}): the previous clipboard is not restored, so a "
        "target that is behind cannot paste it instead of the dictation; the dictation stays in the clipboard",
        ms(before_keystroke_), ms(guard));
  }

  void left_on_clipboard() const {
    if (context_.dictation_left_on_clipboard) context_.dictation_left_on_clipboard();
  }

  void log_phases() {
    if (clipboard_log()->should_log(spdlog::level::info)) {
      const auto before = pre_ + read_ + write_ + settle_ + takeover_ + field_.took + keys_ + lock_;
      const auto total = before + keystroke_ + guard_;
      clipboard_log()->info(
          "Clipboard paste phases: pre {}, read {}, write {}, settle {}, probe {}, keys up {}, lock {}, keystroke {}, "
          "guard {}, restore {}, total {} (before keystroke {}) [settle: {}{}{}{}{}{}]",
          ms(pre_), ms(read_), ms(write_), ms(settle_), ms(field_.took), ms(keys_), ms(lock_), ms(keystroke_),
          ms(guard_), ms(Duration::zero()), ms(total), ms(before),
          settled_ ? "clipboard write confirmed" : "clipboard write unconfirmed, pasting anyway", takeover_note_,
          keys_note_,
          lock_note_, note1_, note2_);
    }
    finish({});
  }

  void finish(Status outcome) {
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
  }

  ClipboardPasteContext& context_;
  InputState& input_;
  Timer& timer_;
  ClipboardPort& clipboard_;
  std::string text_;
  settings::PasteMethod method_;
  Millis delay_before_, delay_after_;
  Instant paste_start_;
  PasteDone done_;
  std::function<void()> on_keyed_;

  SavedClipboard saved_;
  bool took_over_ = false;
  std::uint32_t before_write_ = 0, written_sequence_ = 0;
  int attempts_ = 0;
  Status written_;
  Instant write_start_, settle_start_, keystroke_start_, guard_start_;
  bool settled_ = false;
  FieldBeforePaste field_;
  std::vector<KeyStep> steps_;
  std::size_t next_key_ = 0;
  std::vector<NamedKey> down_;  // pressed by this keystroke and not yet released
  bool insert_instead_ = false;  // Shift+Insert took the place of a Ctrl+V that had no v
  std::optional<InputLease> lease_;
  bool strained_ = false;
  Duration planned_{};
  std::uint64_t generation_ = 0;
  Duration pre_{}, read_{}, write_{}, settle_{}, keys_{}, lock_{}, keystroke_{}, guard_{}, before_keystroke_{};
  Instant takeover_start_, takeover_until_;
  Duration takeover_{};  // waited for a clipboard manager's takeover
  std::string keys_note_, lock_note_, note1_, note2_, takeover_note_;
};

}  // namespace

void paste_via_clipboard(ClipboardPasteContext& context, InputState& input, const std::string& text,
                         settings::PasteMethod method, Millis delay_before, Millis delay_after, Instant paste_start,
                         PasteDone done, std::function<void()> keyed) {
  std::make_shared<ClipboardPasteRun>(context, input, text, method, delay_before, delay_after, paste_start,
                                      std::move(done), std::move(keyed))
      ->start();
}

}  // namespace parlavo::delivery
