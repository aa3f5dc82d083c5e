/*
 * Decides on one dedicated thread when a dictation starts and stops, from key presses, releases,
 * cancels and finish messages. Any thread may send; the messages pass through a locked queue and
 * are handled in order, so the state machine itself needs no lock. The loop sleeps until a message
 * arrives or the nearest timer falls due, the timers being the grace after a release and the
 * window for a second tap. Actions run on this same thread, so a slow start delays later messages,
 * which is why key messages carry the time they were sent. `ProcessingFinished` must follow each
 * stop, or the machine stays busy.
 */
#include "dictation/coordinator.hpp"

#include <exception>
#include <fmt/format.h>
#include <typeinfo>

#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {

using Instant = Clock::SteadyTime;

auto coordinator_log() { return log::get("parlavo_app_lib::transcription_coordinator"); }

}  // namespace

// The unbounded multi-producer queue between the senders and the thread.
class CoordinatorChannel {
 public:
  // Returns false once the receiving thread has ended, and the command is then lost. The lock is
  // released before the notify, so the woken thread does not run straight into it.
  bool push(CoordinatorCommand command) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(command));
    }
    ready_.notify_one();
    return true;
  }

  void wake() {
    { std::lock_guard lock(mutex_); woken_ = true; }
    ready_.notify_one();
  }

  // Messages already queued are still delivered: `next` looks at the queue before it looks at this
  // flag.
  void close_senders() {
    { std::lock_guard lock(mutex_); senders_gone_ = true; }
    ready_.notify_one();
  }

  // Clearing the queue also destroys waiting sync messages and their promises, which releases
  // callers that would otherwise wait forever.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

  enum class Wait { Message, Timeout, Disconnected };

  // Waits for a message until `deadline` on `clock`; without a deadline
  // waits without limit. A wake makes it read the clock again.
  Wait next(const Clock& clock, std::optional<Instant> deadline, CoordinatorCommand& out) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A queued message goes before a deadline that has already passed. The input handler makes
      // up for this by settling earlier deadlines itself.
      if (!queue_.empty()) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return Wait::Message;
      }
      if (senders_gone_) return Wait::Disconnected;
      if (deadline) {
        auto remaining = *deadline - clock.now();
        if (remaining <= Clock::SteadyTime::duration::zero()) return Wait::Timeout;
        // The lock has been held since the clock was read, so a wake cannot slip in between the
        // reading and the wait. Clearing the flag here loses only wakes that came before that
        // reading.
        woken_ = false;
        // Whatever ends the wait, the loop starts over and asks `clock` again. A clock that does
        // not follow real time therefore never causes a timeout too early.
        ready_.wait_for(lock, remaining, [&] { return woken_ || !queue_.empty() || senders_gone_; });
      } else {
        woken_ = false;
        ready_.wait(lock, [&] { return woken_ || !queue_.empty() || senders_gone_; });
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CoordinatorCommand> queue_;
  bool closed_ = false;
  bool senders_gone_ = false;
  bool woken_ = false;
};

namespace {

// A push-to-talk release that does not count yet. The recording runs on until `deadline`, and a
// new press of the same key before then withdraws the release.
struct PendingRelease {
  std::string binding_id;
  std::string hotkey_string;
  Instant deadline;
  bool double_tap_allowed = false;
};
// Open after a short first tap. The recording goes on meanwhile, so speech between the two taps is
// kept.
struct TapWindow {
  std::string binding_id;
  std::string hotkey_string;
  Instant deadline;
};
struct PressedKey {
  std::string binding_id;
  std::string hotkey_string;
  Instant pressed_at;
};
using SecondPress = PressedKey;
// A push-to-talk press that came while the dictation before it was still
// being recorded: its text is in the field and the overlay and tray already
// show idle, so the user is speaking. It starts at `ProcessingFinished` if the
// key is still held then.
using WaitingPress = PressedKey;

// `Processing` begins when an action's stop returns and ends with `ProcessingFinished`, or with
// the reset after a failure.
enum class Stage { Idle, Recording, Processing };

std::string millis_text(Clock::SteadyTime::duration d) {
  return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// State of the coordinator thread; nothing else touches it.
class CoordinatorLoop {
 public:
  explicit CoordinatorLoop(CoordinatorDeps deps) : deps_(std::move(deps)) {}

  // The deadline is worked out anew each round, because any message may have set or removed a
  // timer.
  void run(CoordinatorChannel& channel) {
    for (;;) {
      CoordinatorCommand command;
      auto got = channel.next(*deps_.clock, nearest_deadline(), command);
      if (got == CoordinatorChannel::Wait::Disconnected) break;
      guarded([&] {
        if (got == CoordinatorChannel::Wait::Timeout) {
          on_deadlines(deps_.clock->now());
        } else {
          // The handlers are overloads chosen by message type; a new command type needs its own
          // `handle` or this does not compile.
          std::visit([this](auto& message) { handle(message); }, command);
        }
      });
    }
    coordinator_log()->debug("Transcription coordinator exited");
  }

 private:
  // A failure inside an action (they run on this thread) must not end the
  // coordinator: every later hotkey would do nothing. The failed dictation
  // is released and the machine starts afresh.
  template <class F>
  void guarded(F&& body) {
    try {
      body();
    } catch (const std::exception& failure) {
      recover(typeid(failure).name());
    } catch (...) {
      recover("unknown exception");
    }
  }

  void recover(std::string_view description) {
    coordinator_log()->error("Transcription coordinator caught a failure: {}; cancelling the dictation", description);
    // The state is reset before the callback runs, so the machine is usable again even if the
    // callback throws.
    reset();
    if (deps_.recover_after_failure) {
      try {
        deps_.recover_after_failure();
      } catch (...) {
        coordinator_log()->error("Recovery after a coordinator failure failed as well");
      }
    }
  }

  // `last_press_at_` is left alone, so a bounce of the key just pressed is still filtered after a
  // failure.
  void reset() {
    stage_ = Stage::Idle;
    stage_binding_.clear();
    recording_started_at_.reset();
    pending_release_.reset();
    tap_window_.reset();
    second_press_.reset();
    latched_binding_.reset();
    waiting_press_.reset();
  }

  // Only these two states run out by themselves. A second press and a waiting press end through a
  // release or another message.
  std::optional<Instant> nearest_deadline() const {
    std::optional<Instant> nearest;
    if (pending_release_) nearest = pending_release_->deadline;
    if (tap_window_ && (!nearest || tap_window_->deadline < *nearest)) nearest = tap_window_->deadline;
    return nearest;
  }

  bool recording_of(std::string_view binding) const {
    return stage_ == Stage::Recording && stage_binding_ == binding;
  }

  // The deadlines due by `now`; a deadline settled late counts from when it
  // fell due, as if its timer had fired then.
  void on_deadlines(Instant now) {
    if (pending_release_ && now >= pending_release_->deadline) {
      auto release = std::move(*pending_release_);
      pending_release_.reset();
      // The recording may have ended during the grace, for instance through a failed action; the
      // old release must not stop something else.
      if (recording_of(release.binding_id)) {
        // The measured length runs from the key going down to the end of the grace, not to the
        // release itself. If the grace were 50 ms, a key held for 100 ms would count as at least
        // 150 ms against `kTap`.
        if (recording_started_at_ && release.double_tap_allowed &&
            now - *recording_started_at_ <= coordinator_timing::kTap) {
          tap_window_ =
              TapWindow{release.binding_id, release.hotkey_string, now + coordinator_timing::kSecondTapWindow};
        } else {
          stop_binding(release.binding_id, release.hotkey_string);
        }
      }
    }
    if (tap_window_ && now >= tap_window_->deadline) {
      auto window = std::move(*tap_window_);
      tap_window_.reset();
      if (recording_of(window.binding_id)) stop_binding(window.binding_id, window.hotkey_string);
    }
  }

  void handle(CoordinatorInput& input) {
    const Instant at = input.sent_at.value_or(deps_.clock->now());
    // Deadlines that fell before this key moved come first: a release grace
    // that ran out while an action's start held the thread ended before the
    // next press, whenever the press is read.
    for (auto deadline = nearest_deadline(); deadline && *deadline <= at; deadline = nearest_deadline()) {
      // Each deadline is settled at its own time, since settling one can create another. Suppose a
      // grace ends at 1000 ms, the window lasts 300 ms and the next key moves at 1400 ms: the
      // first round opens a window until 1300 ms, and the second closes it and stops the recording
      // before the key is looked at.
      on_deadlines(*deadline);
    }
    if (input.pressed) {
      on_press(input, at);
    } else {
      on_release(input, at);
    }
  }

  // The order of the checks matters. Presses that belong to a gesture in progress are handled
  // before the debounce, which would otherwise swallow a quick second tap, and they do not move
  // `last_press_at_`.
  void on_press(const CoordinatorInput& input, Instant now) {
    const auto& binding = input.binding_id;
    // While a recording is latched hands-free, the next press of its key ends it. The release that
    // follows finds no recording and does nothing.
    if (latched_binding_ == binding) {
      latched_binding_.reset();
      if (recording_of(binding)) stop_binding(binding, input.hotkey_string);
      return;
    }
    // The key is already down for the second time; repeats sent while it is held change nothing.
    if (second_press_ && second_press_->binding_id == binding) return;
    if (tap_window_ && tap_window_->binding_id == binding) {
      tap_window_.reset();
      // The recording simply continues. Whether this press latches it or ends it is decided at the
      // release, from how long the key was held.
      second_press_ = SecondPress{binding, input.hotkey_string, now};
      return;
    }
    // The key came back within the grace, so the release is treated as if it had not happened and
    // the same recording goes on.
    if (input.push_to_talk && pending_release_ && pending_release_->binding_id == binding) {
      pending_release_.reset();
      return;
    }
    // The time is shared by all bindings. A debounced press does not renew it, so a stream of
    // bounces cannot hold off a real press without end.
    if (last_press_at_ && now - *last_press_at_ < coordinator_timing::kDebounce) {
      coordinator_log()->debug("Debounced press for '{}'", binding);
      return;
    }
    if (input.push_to_talk) {
      if (stage_ == Stage::Idle) {
        start_binding(binding, input.hotkey_string, now);
      } else if (stage_ == Stage::Processing && !waiting_press_) {
        // One press can wait at a time; further ones are dropped until it starts or is let go.
        coordinator_log()->debug("Press for '{}' waits for the dictation before it to finish", binding);
        waiting_press_ = WaitingPress{binding, input.hotkey_string, now};
      }
    } else if (stage_ == Stage::Idle) {
      start_binding(binding, input.hotkey_string, now);
    } else if (recording_of(binding)) {
      // Without push-to-talk the key toggles: the second press of the same binding stops. Another
      // binding's press is ignored while the first is recording.
      stop_binding(binding, input.hotkey_string);
    } else {
      coordinator_log()->debug("Ignoring press for '{}': pipeline busy", binding);
    }
    // Reached also by presses that started nothing, so those take part in the debounce too.
    last_press_at_ = now;
  }

  void on_release(const CoordinatorInput& input, Instant now) {
    const auto& binding = input.binding_id;
    if (waiting_press_ && waiting_press_->binding_id == binding) {
      coordinator_log()->debug("Press for '{}' let go before the dictation before it finished", binding);
      // The user let go before the recording could begin, so there is nothing left to start.
      waiting_press_.reset();
      return;
    }
    if (second_press_ && second_press_->binding_id == binding) {
      auto held = now - second_press_->pressed_at;
      second_press_.reset();
      // A short second press latches: the recording continues with no key held. A longer one is
      // taken as ordinary holding, so its release stops at once, without a further grace.
      if (held <= coordinator_timing::kTap) {
        latched_binding_ = binding;
      } else {
        coordinator_log()->debug("Second press held for {}: a hold, not a tap; stopping", millis_text(held));
        if (recording_of(binding)) stop_binding(binding, input.hotkey_string);
      }
      return;
    }
    // These releases belong to a tap already accounted for; starting a grace here would end a
    // hands-free recording.
    if (latched_binding_ == binding || (tap_window_ && tap_window_->binding_id == binding)) return;
    if (!input.push_to_talk) return;
    if (!recording_of(binding)) return;
    // A second release with no press in between does not get a new grace but stops immediately.
    if (pending_release_) {
      stop_binding(binding, input.hotkey_string);
      return;
    }
    pending_release_ =
        PendingRelease{binding, input.hotkey_string, now + coordinator_timing::kReleaseGrace,
                       input.push_to_talk && input.hands_free_double_tap};
  }

  // A running `Processing` stage is kept, because the pipeline still has to report its end. Until
  // then a toggle press is ignored and a push-to-talk press waits.
  void handle(CoordinatorCancel&) {
    waiting_press_.reset();
    pending_release_.reset();
    tap_window_.reset();
    second_press_.reset();
    latched_binding_.reset();
    recording_started_at_.reset();
    if (stage_ == Stage::Recording) {
      stage_ = Stage::Idle;
      stage_binding_.clear();
    }
  }

  void handle(ProcessingFinished&) {
    // The stage goes idle before a waiting press is started, so that a start which does not begin
    // recording leaves the machine idle.
    stage_ = Stage::Idle;
    stage_binding_.clear();
    latched_binding_.reset();
    recording_started_at_.reset();
    if (waiting_press_) {
      auto press = std::move(*waiting_press_);
      waiting_press_.reset();
      start_binding(press.binding_id, press.hotkey_string, press.pressed_at);
    }
  }

  void handle(CoordinatorSync& sync) {
    // The queue is in order, so everything sent earlier has been handled by now. Settling due
    // timers as well means the caller sees their effects when `sync` returns.
    on_deadlines_due();
    sync.done->set_value();
  }

  void on_deadlines_due() {
    auto deadline = nearest_deadline();
    if (deadline && deps_.clock->now() >= *deadline) on_deadlines(deps_.clock->now());
  }

  // `pressed_at`: when the key that starts it went down, from which a tap's
  // length is counted.
  void start_binding(const std::string& binding, const std::string& hotkey, Instant pressed_at) {
    auto action = deps_.actions ? find_action(*deps_.actions, binding) : nullptr;
    if (!action) {
      coordinator_log()->warn("No action in ACTION_MAP for '{}'", binding);
      return;
    }
    action->start(binding, hotkey);
    // The action's start gives no result, so the recorder is asked whether it really runs. Without
    // an `is_recording` function no start is ever counted as a recording.
    if (deps_.is_recording && deps_.is_recording()) {
      stage_ = Stage::Recording;
      stage_binding_ = binding;
      recording_started_at_ = pressed_at;
    } else {
      coordinator_log()->debug("Start for '{}' did not begin recording; staying idle", binding);
      recording_started_at_.reset();
    }
  }

  void stop_binding(const std::string& binding, const std::string& hotkey) {
    auto action = deps_.actions ? find_action(*deps_.actions, binding) : nullptr;
    // Without an action the stage is left as it was.
    if (!action) {
      coordinator_log()->warn("No action in ACTION_MAP for '{}'", binding);
      return;
    }
    action->stop(binding, hotkey);
    // Set only after the action's stop has returned; if that throws, the reset in `recover`
    // applies instead.
    stage_ = Stage::Processing;
    stage_binding_.clear();
    recording_started_at_.reset();
  }

  CoordinatorDeps deps_;
  Stage stage_ = Stage::Idle;
  // Holds a name only while the stage is `Recording`.
  std::string stage_binding_;
  std::optional<Instant> recording_started_at_;
  std::optional<Instant> last_press_at_;
  std::optional<PendingRelease> pending_release_;
  std::optional<TapWindow> tap_window_;
  std::optional<SecondPress> second_press_;
  // The binding whose recording goes on hands-free after a double tap.
  std::optional<std::string> latched_binding_;
  std::optional<WaitingPress> waiting_press_;
};

}  // namespace

TranscriptionCoordinator::TranscriptionCoordinator(CoordinatorDeps deps)
    : channel_(std::make_shared<CoordinatorChannel>()) {
  if (!deps.clock) deps.clock = make_system_clock();
  // The clock is kept here before `deps` is moved into the loop, so that senders and the loop
  // measure time on the same clock.
  clock_ = deps.clock;
  // The thread holds its own share of the channel and owns the loop, and uses nothing of this
  // object.
  thread_ = NamedThread("transcription-coordinator", [channel = channel_, loop = CoordinatorLoop(std::move(deps))]() mutable {
    try {
      loop.run(*channel);
    } catch (...) {
      // Only a failure outside every message (the loop's own machinery) gets
      // here; the senders then learn that the channel is closed.
      coordinator_log()->error("Transcription coordinator panicked: {}", "failure outside a message");
    }
    channel->close_receiver();
  });
}

// Queued messages are handled before the thread ends, but open timers are not waited for. It must
// not run on the coordinator thread, which would then join itself.
TranscriptionCoordinator::~TranscriptionCoordinator() {
  channel_->close_senders();
  if (thread_.joinable()) thread_.join();
}

void TranscriptionCoordinator::send(CoordinatorCommand command) {
  if (!channel_->push(std::move(command))) coordinator_log()->warn("Transcription coordinator channel closed");
}

// The time is taken on the sender's side, so a hold is measured by when the keys moved and not by
// when the messages were read.
void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view hotkey_string, bool pressed,
                                          bool push_to_talk, bool hands_free_double_tap) {
  send(CoordinatorInput{std::string(binding_id), std::string(hotkey_string), pressed, push_to_talk,
                        hands_free_double_tap, clock_->now()});
}

void TranscriptionCoordinator::send_cancel() { send(CoordinatorCancel{}); }

void TranscriptionCoordinator::send_processing_finished() { send(ProcessingFinished{}); }

void TranscriptionCoordinator::wake() { channel_->wake(); }

// Blocks until the coordinator has caught up, so calling it from an action, which runs on that
// thread, would wait forever. False means the coordinator ended or failed before it answered.
bool TranscriptionCoordinator::sync() {
  // The promise lives only in the message: a thread that ends before
  // answering drops it, and the wait ends with a broken promise.
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  if (!channel_->push(CoordinatorSync{std::move(done)})) return false;
  answered.wait();
  try {
    answered.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}

}  // namespace parlavo::dictation
