// Recording one dictation: the start, the stop with its extra buffer and
// padding, the cancel, the warm stream afterwards, and the microphone check's
// begin and end on the same recorder.

#include <fmt/format.h>

#include "audio_toolkit/audio/duration_text.hpp"
#include "managers/audio/logs.hpp"
#include "managers/audio/recording_manager.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
namespace {

using audio_toolkit::compact_duration;
using SteadyClock = std::chrono::steady_clock;

// The recorder's words for a reply channel its worker dropped.
constexpr std::string_view kRecorderDisconnected = "receiving on an empty and disconnected channel";

// What is left of limit after spent, held at zero: of a 5 s limit, 3 s spent leaves 2 s, and 7 s
// spent leaves 0 instead of -2 s. The wait loop in try_start_recording compares with exactly zero
// to see that its time is up.
SteadyClock::duration saturating_rest(SteadyClock::duration limit, SteadyClock::duration spent) {
  return spent >= limit ? SteadyClock::duration::zero() : limit - spent;
}

}  // namespace

bool AudioRecordingManager::is_recording() const {
  std::lock_guard lock(recording_state_mutex_);
  // Stopping counts as recording too, so this stays true until stop_recording has taken the
  // samples and set the state back to Idle.
  return recording_state_.kind != RecordingState::Kind::Idle;
}

RecordingState AudioRecordingManager::recording_state() const {
  std::lock_guard lock(recording_state_mutex_);
  return recording_state_;
}

bool AudioRecordingManager::on_demand() const {
  std::lock_guard lock(on_demand_mutex_);
  return on_demand_;
}

std::optional<std::chrono::nanoseconds> AudioRecordingManager::last_recording_duration() const {
  std::lock_guard lock(duration_mutex_);
  return last_recording_duration_;
}

// The state lock is held from the Idle check until the state is Recording, so two starts cannot
// both pass. Each failure returns before the state changes.
StartStatus AudioRecordingManager::try_start_recording(const std::string& binding_id, std::uint8_t vad_mode) {
  const auto wait_start = SteadyClock::now();
  std::unique_lock state_lock(recording_state_mutex_);
  while (auto operation = stream_op_.current()) {
    const auto now = SteadyClock::now();
    const auto age = now - operation->since;
    // Two limits apply, the age of the operation and the time this call has waited, and the
    // shorter rest wins. With a 5 s limit, an operation that is already 4 s old leaves 1 s to a
    // call that has just begun, and a row of short operations cannot hold one call for much more
    // than 5 s.
    const auto rest = std::min(saturating_rest(timings_.stream_wait, age), saturating_rest(timings_.stream_wait, now - wait_start));
    if (rest == SteadyClock::duration::zero()) {
      logs::manager()->warn("A dictation cannot start: {} has not finished after {}", operation->what,
                            compact_duration(age));
      return std::unexpected(StartError{StartFailure::MicrophoneUnresponsive,
                                        fmt::format("Microphone did not start within {}: {} is still under way",
                                                    wait_limit_text(), operation->what)});
    }
    // The lock must be free during the wait, because stop, cancel and is_recording need it.
    // Another operation may begin before it is taken again, so the loop asks anew.
    state_lock.unlock();
    stream_op_.wait_idle(rest);
    state_lock.lock();
  }
  if (recording_state_.kind != RecordingState::Kind::Idle)
    return std::unexpected(StartError{StartFailure::RecordingFailed, "Already recording"});

  const bool demand = on_demand();
  // A warm timer whose sleep is already over compares this number under the state lock; raising it
  // here makes that timer leave the stream alone.
  if (demand) ++warm_generation_;
  // A stream being opened or closed right now counts as not open: the open
  // below waits for it, within its own limit. So does a stream that its
  // device's loss ended: the open replaces it.
  bool open = false;
  {
    std::unique_lock stream_lock(stream_open_mutex_, std::try_to_lock);
    open = stream_lock.owns_lock() && stream_open_ && !stream_failed_locked();
  }
  // On demand, the call is made for an open stream as well; start_microphone_stream then finds it
  // live and returns success without reopening it.
  if (demand || !open) {
    if (auto opened = start_microphone_stream(); !opened) {
      logs::manager()->error("Failed to open microphone stream: {}", opened.error().message);
      return opened;
    }
  }
  // From here on the stream is open: a failed start must not leave it open
  // with nothing to close it.
  auto fail_keeping_warm = [&](StartError error) -> StartStatus {
    if (demand) keep_stream_warm();
    return std::unexpected(std::move(error));
  };

  std::unique_lock recorder_lock(recorder_mutex_, std::defer_lock);
  // Another thread may hold the recorder during a driver call. An unlimited wait would hang this
  // start and, with it, everyone who needs the state lock held here.
  if (!recorder_lock.try_lock_for(timings_.stream_wait)) {
    logs::manager()->warn(
        "A dictation cannot start: the recorder has been busy with a call into the audio driver for longer than {}",
        wait_limit_text());
    return fail_keeping_warm(StartError{
        StartFailure::MicrophoneUnresponsive,
        fmt::format("Microphone did not start within {}: the recorder is busy with a call into the audio driver that "
                    "has not come back",
                    wait_limit_text())});
  }
  if (!recorder_) return fail_keeping_warm(StartError{StartFailure::RecordingFailed, "Recorder not available"});
  if (auto started = recorder_->start(vad_mode); !started) {
    logs::manager()->error("The recorder refused to start this dictation: {}", started.error().message);
    return fail_keeping_warm(StartError{StartFailure::RecordingFailed, started.error().message});
  }
  {
    std::lock_guard lock(started_at_mutex_);
    // Taken only after the recorder has started, so the time spent opening the stream is not part
    // of the recording's length.
    recording_started_at_ = SteadyClock::now();
  }
  {
    std::lock_guard lock(duration_mutex_);
    last_recording_duration_.reset();
  }
  set_recording_active(true);
  recording_state_ = RecordingState{RecordingState::Kind::Recording, binding_id};
  // Stop and cancel clear this flag under the same state lock, so it cannot be left set by a start
  // that they have already ended.
  mute_wanted_.store(true);
  logs::manager()->debug("Recording started for binding {}", binding_id);

  const auto device = recorder_->device_name();
  // The level watch gets its own thread and a copy of the name, so the start does not wait for it.
  if (device) spawn({}, [this, name = *device](std::stop_token) { input_levels_->watch_input_level(name); });
  return {};
}

// A binding that does not own the recording gets nullopt and changes nothing, as does a second
// stop, which finds the state at Stopping. A cancelled stop also ends in nullopt. If the recorder
// is absent or fails to stop, the result is an empty sample list instead, which padding leaves
// empty.
std::optional<audio_toolkit::Samples> AudioRecordingManager::stop_recording(const std::string& binding_id,
                                                                            std::uint64_t generation) {
  {
    std::lock_guard lock(recording_state_mutex_);
    if (recording_state_.kind != RecordingState::Kind::Recording || recording_state_.binding_id != binding_id)
      return std::nullopt;
    // Stopping keeps new starts out while the rest runs without the state lock. A cancel that
    // meets it leaves the recorder to this call and acts only through the generation.
    recording_state_.kind = RecordingState::Kind::Stopping;
    mute_wanted_.store(false);
  }
  // A start sound that ended after the stop's own take-back of the mute may
  // have muted the speakers since: take that back too.
  remove_mute();

  const auto settings = services_.settings->get_settings();
  if (settings.extra_recording_buffer_ms > 0) {
    const auto buffer = std::chrono::milliseconds(settings.extra_recording_buffer_ms);
    logs::manager()->debug("Extra recording buffer: sleeping {}ms before stopping", settings.extra_recording_buffer_ms);
    const auto first = SteadyClock::now();
    // Sleeping in slices lets a cancel be noticed after one slice at the latest. A 250 ms buffer
    // with 100 ms slices sleeps 100, 100 and about 50 ms; time is measured from the first moment,
    // so a slice that oversleeps shortens the rest.
    for (auto slept = SteadyClock::duration::zero(); slept < buffer; slept = SteadyClock::now() - first) {
      if (operation_generation_.load() != generation) {
        logs::manager()->debug("Recording stop cancelled during extra buffer");
        // Not a return: the recorder still has to be stopped and the state reset. The check at the
        // end discards the samples.
        break;
      }
      std::this_thread::sleep_for(std::min<SteadyClock::duration>(buffer - slept, timings_.extra_buffer_slice));
    }
  }

  std::optional<SteadyClock::time_point> started;
  {
    std::lock_guard lock(started_at_mutex_);
    started = std::exchange(recording_started_at_, std::nullopt);
  }
  {
    std::lock_guard lock(duration_mutex_);
    last_recording_duration_.reset();
    if (started) {
      // Measured after the extra buffer, so the length includes it.
      last_recording_duration_ = SteadyClock::now() - *started;
      logs::manager()->debug("Recording captured for {}", compact_duration(*last_recording_duration_));
    }
  }

  audio_toolkit::Samples samples;
  {
    std::lock_guard lock(recorder_mutex_);
    if (!recorder_) {
      logs::manager()->error("Recorder not available");
    } else if (auto stopped = recorder_->stop(); stopped) {
      samples = std::move(*stopped);
    } else {
      logs::manager()->error("stop() failed: {}", stopped.error().message);
    }
  }
  set_recording_active(false);
  {
    std::lock_guard lock(recording_state_mutex_);
    // Idle comes only after the recorder has stopped, or a new start could meet one still running.
    // It must also precede the stream clean-up below, since close_failed_stream gives up unless
    // the state is Idle.
    recording_state_ = RecordingState{};
  }
  // A stream that lost its device during the recording goes now.
  if (stream_failed()) on_stream_failure();
  if (on_demand()) keep_stream_warm();
  // Catches a cancel that came after the buffer loop, or when there was no buffer at all.
  if (operation_generation_.load() != generation) {
    logs::manager()->debug("Recording stop cancelled; discarding captured samples");
    return std::nullopt;
  }
  return pad_short_recording(std::move(samples));
}

// May be called with the state lock held, as cancel does: only the spawned thread takes that lock.
void AudioRecordingManager::keep_stream_warm() {
  const auto generation = ++warm_generation_;
  const auto period = compact_duration(timings_.warm_period);
  logs::manager()->debug("Microphone stream stays warm for {}", period);
  // A new warm period ends the wait of the one before it: otherwise every
  // dictation would leave a thread asleep for the whole period.
  std::stop_source timer;
  {
    std::lock_guard lock(warm_timer_mutex_);
    warm_timer_.request_stop();
    // Copies of a stop_source share one stop state, so the next call's request_stop on the member
    // reaches the thread that holds this copy.
    warm_timer_ = timer;
  }
  spawn({}, [this, generation, period, timer](std::stop_token stop) mutable {
    // Passes the owner's stop on to the timer; without it, shutdown would have to wait out the
    // warm period.
    std::stop_callback owner_stops(stop, [&timer] { timer.request_stop(); });
    if (!sleep_for(timer.get_token(), timings_.warm_period)) return;
    std::unique_lock state_lock(recording_state_mutex_);
    // The sleep was long, so everything is checked again: a later start or warm period has raised
    // the generation, a recording may be running, or a level preview may be using the stream.
    if (warm_generation_.load() != generation || recording_state_.kind != RecordingState::Kind::Idle ||
        level_preview_active())
      return;
    // Claimed while the state lock is held, so a start either sees this operation and waits for
    // it, or came first and is seen by the check above. The lock is then released, as closing may
    // take time.
    auto token = stream_op_.try_begin("the close of the warm microphone stream");
    state_lock.unlock();
    if (!token) {
      logs::manager()->debug("The warm microphone stream is already being closed or reopened");
      return;
    }
    logs::manager()->info("Closing the warm microphone stream after {} without a dictation", period);
    stop_microphone_stream();
    stream_op_.end(std::move(*token));
  });
}

void AudioRecordingManager::cancel_current_operation() {
  // Raised before the state lock is requested, so a stop in its extra buffer sees it at its next
  // slice.
  ++operation_generation_;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    if (recording_state_.kind == RecordingState::Kind::Recording) {
      recording_state_ = RecordingState{};
      mute_wanted_.store(false);
      {
        std::lock_guard recorder_lock(recorder_mutex_);
        if (recorder_) (void)recorder_->stop();
      }
      {
        std::lock_guard lock(started_at_mutex_);
        recording_started_at_.reset();
      }
      {
        std::lock_guard lock(duration_mutex_);
        last_recording_duration_.reset();
      }
      set_recording_active(false);
      // Safe to call under the state lock because it only spawns a thread; that thread waits for
      // the lock and then finds the state Idle.
      if (stream_failed()) on_stream_failure();
      if (on_demand()) keep_stream_warm();
    } else if (recording_state_.kind == RecordingState::Kind::Stopping) {
      logs::manager()->debug("Cancellation requested while recording is stopping");
    }
  }
  remove_mute();
}

Status AudioRecordingManager::begin_probe() {
  if (is_recording()) return fail("interrupted");
  // This also builds the recorder on first use, which is why the null check follows it and does
  // not come first.
  if (auto opened = start_microphone_stream(); !opened)
    return fail("Failed to open the microphone stream: " + opened.error().message);
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return fail("Recorder not available");
  return recorder_->probe_begin();
}

Result<audio_toolkit::ProbeReply> AudioRecordingManager::end_probe() {
  std::lock_guard lock(recorder_mutex_);
  if (!recorder_) return fail("Recorder not available");
  auto reply = recorder_->probe_end();
  // Only the dropped-channel message is reworded; other errors and successful replies pass through
  // unchanged.
  if (!reply && reply.error().message == kRecorderDisconnected)
    return fail("channel is empty and sending half is closed");
  return reply;
}

}  // namespace parlavo::recording
