// Keeping the capture side ready between dictations: a new microphone list,
// the start-up pre-warm and its watchdog, the always-on mode, the device
// watch that moves an idle stream onto the preferred microphone, and the
// one-per-episode report of a microphone that does not answer.

#include <cstdlib>

#include <fmt/format.h>

#include "audio_toolkit/audio/channel.hpp"
#include "audio_toolkit/audio/duration_text.hpp"
#include "managers/audio/device_names.hpp"
#include "managers/audio/logs.hpp"
#include "managers/audio/recording_manager.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
namespace {

using audio_toolkit::compact_duration;
using SteadyClock = std::chrono::steady_clock;

// The flush comes first because std::abort runs no destructors, and buffered log lines would be
// lost with the process.
[[noreturn]] void fatal(std::string_view message) {
  logs::manager()->critical("{}", message);
  logs::manager()->flush();
  std::abort();
}

}  // namespace

// Saves the cleaned list first; if that fails, cache, notices and stream stay as they were. After
// that an open, idle stream is closed and reopened on the new list, while a busy one is left to
// the device watch.
Status AudioRecordingManager::apply_microphone_priority(const std::vector<std::string>& entries) {
  const auto list = clean_priority_entries(entries);
  auto saved = services_.settings->update_settings([&list](settings::AppSettings& s) {
    s.microphone_priority = list;
    s.sync_selected_microphone();
  });
  if (!saved) return fail("Failed to save the microphone list: " + saved.error().message);
  // The cached device was resolved from the old list, and the reopening below must not get it.
  resolver_.invalidate_device_cache();
  {
    std::lock_guard lock(notice_state_mutex_);
    notice_state_.reset();
  }
  {
    // A failed move recorded under the old list would keep the device watch from trying the same
    // pair of devices again.
    std::lock_guard lock(move_failure_mutex_);
    move_failure_.reset();
  }

  if (is_stream_open()) {
    // This wait is limited in time and its result is not used; try_begin below decides whether the
    // stream can be had.
    stream_op_.wait_idle(timings_.stream_wait);
    std::unique_lock state_lock(recording_state_mutex_);
    // Moving the stream now would cut the running dictation off; the device
    // watch moves it once the dictation has ended.
    if (recording_state_.kind != RecordingState::Kind::Idle) {
      state_lock.unlock();
      logs::manager()->warn(
          "The microphone list changed during a dictation; the device watch moves the stream onto the new list once "
          "it has ended");
      return {};
    }
    // The token is claimed under the same lock as the Idle test, so no dictation can start between
    // the two. The lock is released before the slow stop and start.
    auto token = stream_op_.try_begin("the switch of the microphone stream to the new priority list");
    state_lock.unlock();
    if (!token) {
      logs::manager()->warn(
          "The microphone list changed while the capture stream was busy; the device watch moves the stream onto the "
          "new list");
      return {};
    }
    ++warm_generation_;
    stop_microphone_stream();
    auto reopened = start_microphone_stream();
    // The token is given back before the result is looked at, so a failed reopening does not leave
    // the stream marked as busy.
    stream_op_.end(std::move(*token));
    if (!reopened) return fail("Failed to update selected device: " + reopened.error().message);
    return {};
  }
  // With no stream open there is nothing to move, but a microphone reported as unavailable is
  // tried again, and a successful pre-warm clears that report.
  if (microphone_unavailable_.load()) {
    logs::manager()->info("Microphone changed while capture was unavailable; checking the new one");
    start_capture_prewarm();
  }
  return {};
}

// Starts two threads joined by a channel: one does the pre-warm, the other waits for its message.
// When none arrives within prewarm_watchdog, the microphone is reported as unavailable; the
// pre-warm itself is not cancelled and may still finish.
void AudioRecordingManager::start_capture_prewarm() {
  auto [done_tx, done_rx] = audio_toolkit::make_channel<std::monostate>();
  auto shared_rx = std::make_shared<audio_toolkit::Receiver<std::monostate>>(std::move(done_rx));
  const bool prewarm = spawn("capture-prewarm", [this, done = std::move(done_tx)](std::stop_token) mutable {
    // The message follows whether the pre-warm succeeded or not, as the watchdog only judges
    // whether it came back in time.
    prewarm_body();
    (void)done.send(std::monostate{});
    done = {};
  });
  // A thread that cannot start is fatal only while the manager is running; once the thread set is
  // stopped, a refusal is expected.
  if (!prewarm && !threads_.stopped()) fatal("the capture pre-warm thread must start");
  const bool watchdog = spawn("capture-prewarm-watchdog", [this, shared_rx](std::stop_token) {
    if (!shared_rx->recv_for(timings_.prewarm_watchdog)) report_microphone_unavailable("the microphone check at start-up");
  });
  if (!watchdog && !threads_.stopped()) fatal("the capture pre-warm watchdog thread must start");
}

// Loads the voice detection and prepares the recorder for the resolved device, then opens the
// stream when the always-on mode is set. A failed load is only logged, and the always-on stream is
// still tried.
void AudioRecordingManager::prewarm_body() {
  const auto start = SteadyClock::now();
  if (auto built = ensure_vad(); !built) {
    logs::manager()->warn("Capture pre-warm: VAD pre-load failed: {}", built.error().message);
  } else {
    const auto vad_time = SteadyClock::now() - start;
    auto resolved = resolver_.resolve_capture_device(services_.settings->get_settings());
    auto device = resolved.device ? resolved.device : services_.host->default_input_device();
    if (device) {
      std::lock_guard lock(recorder_mutex_);
      if (recorder_) recorder_->prewarm_config(*device);
    }
    logs::manager()->info("Capture pre-warm finished in {} (VAD engine {}, input device resolved)",
                          compact_duration(SteadyClock::now() - start), compact_duration(vad_time));
    // Clears a report that the watchdog or an earlier failure left. The exchange lets only the
    // caller that cleared the flag announce the recovery.
    if (microphone_unavailable_.exchange(false)) microphone_answers_again();
  }
  if (on_demand()) return;
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    token = stream_op_.try_begin("the start-up open of the always-on microphone stream");
  }
  if (auto opened = start_microphone_stream(); !opened) {
    logs::manager()->error("Always-on microphone could not be opened: {}", opened.error().message);
    // Asks the device watch to open the stream on one of its next looks.
    reopen_pending_.store(true);
    report_microphone_unavailable("the always-on microphone start");
  }
  if (token) stream_op_.end(std::move(*token));
}

void AudioRecordingManager::report_microphone_unavailable(std::string_view context) {
  // The exchange makes the first caller log and raise the card; further failures stay silent until
  // the flag is cleared.
  if (microphone_unavailable_.exchange(true)) return;
  logs::manager()->error(
      "The microphone did not answer during {}. Nothing can be recorded until the audio device recovers; a device "
      "change, the device watch or the next dictation tries again.",
      context);
  raise(Notice{NoticeLevel::Warning, "notice.micUnavailableTitle", "notice.micUnavailable", {}, {}, {}});
}

// Brings the stream in line with the settings. A required sign-in overrides them: always-on stays
// off while the gate is closed, even if the setting asks for it.
Status AudioRecordingManager::apply_microphone_mode() {
  const auto settings = services_.settings->get_settings();
  const bool gate_closed = services_.sign_in_required && services_.sign_in_required();
  const bool want_on_demand = gate_closed || !settings.always_on_microphone;
  const bool current = on_demand();
  if (!current && want_on_demand) {
    close_always_on_stream();
  } else if (current && !want_on_demand) {
    // Returns directly because open_always_on_stream sets on_demand_ itself, and leaves it
    // unchanged when opening fails.
    return open_always_on_stream();
  }
  std::lock_guard lock(on_demand_mutex_);
  on_demand_ = want_on_demand;
  return {};
}

void AudioRecordingManager::close_always_on_stream() {
  stream_op_.wait_idle(timings_.mode_change_wait);
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    // A running recording keeps the stream; its warm period closes it.
    if (recording_state_.kind == RecordingState::Kind::Idle)
      token = stream_op_.try_begin("the close of the always-on microphone stream");
  }
  // The stream is left as it is when a recording runs or another operation holds it; the caller
  // switches the mode to on demand regardless.
  if (!token) return;
  ++warm_generation_;
  stop_microphone_stream();
  stream_op_.end(std::move(*token));
}

Status AudioRecordingManager::open_always_on_stream() {
  stream_op_.wait_idle(timings_.mode_change_wait);
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    token = stream_op_.try_begin("the start of the always-on microphone stream");
  }
  if (!token) {
    logs::manager()->warn(
        "Always-on mode was switched on while the capture stream was busy; the device watch opens it once the stream "
        "is settled");
    // A busy stream postpones the opening and does not count as an error, so the mode below still
    // becomes always-on.
    reopen_pending_.store(true);
  } else {
    ++warm_generation_;
    auto opened = start_microphone_stream();
    stream_op_.end(std::move(*token));
    if (!opened) return fail("Failed to update microphone mode: " + opened.error().message);
  }
  // Reached after a successful or postponed opening. A failed one has returned above and leaves
  // the manager on demand.
  std::lock_guard lock(on_demand_mutex_);
  on_demand_ = false;
  return {};
}

// Sleeps before it looks, so the first look comes one period after the start. The loop ends when
// sleep_for returns false.
void AudioRecordingManager::start_device_watch() {
  const bool started = spawn("mic-device-watch", [this](std::stop_token stop) {
    while (sleep_for(stop, timings_.device_watch_period)) device_watch_look();
  });
  if (!started && !threads_.stopped()) fatal("the microphone device watch thread must start");
}

// Takes at most one step per look: close a failed stream, reopen a closed one, or move an open
// one. A recording or a level preview puts all of them off to a later look.
void AudioRecordingManager::device_watch_look() {
  if (is_recording() || level_preview_active()) return;
  if (stream_failed()) {
    close_failed_stream();
    return;
  }
  if (!is_stream_open()) {
    reopen_closed_stream();
    return;
  }
  const auto from = stream_device();
  const auto to = current_microphone().device;
  std::optional<std::pair<std::string, std::string>> failure;
  {
    std::lock_guard lock(move_failure_mutex_);
    failure = move_failure_;
  }
  // Recording is tested again because a dictation may have begun since the first test.
  if (is_recording() || !from || !to || same_device(*from, *to)) return;
  // The pair holds the wanted device and the one the stream ended on. If a move from A to B ended
  // on A, the pair is (B, A) and the move is not repeated at every look; once C is preferred, the
  // pair no longer matches and the move is tried.
  if (failure && same_device(failure->first, *to) && same_device(failure->second, *from)) return;
  move_stream(*from, *to);
}

void AudioRecordingManager::move_stream(const std::string& from, const std::string& to) {
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    // The look was made without this lock, so both its findings are checked again here: no
    // dictation has begun and the stream is still on the device it is to leave.
    if (recording_state_.kind != RecordingState::Kind::Idle || stream_device() != from) return;
    token = stream_op_.try_begin(fmt::format("the move of the microphone stream from '{}' to '{}'", from, to));
  }
  if (!token) {
    logs::manager()->debug("The microphone stream is already being closed or reopened; not moving it now");
    return;
  }
  logs::manager()->info("Moving the microphone stream from '{}' to '{}'", from, to);
  // A cached device could put the stream straight back where it was.
  resolver_.invalidate_device_cache();
  stop_microphone_stream();
  if (auto opened = start_microphone_stream(); !opened) {
    logs::manager()->error("Reopening the microphone stream on '{}' failed: {}", to, opened.error().message);
    // The old stream is already stopped, so no stream is left; the flag has the device watch try
    // again.
    reopen_pending_.store(true);
  } else if (auto now_on = stream_device(); now_on && same_device(*now_on, to)) {
    logs::manager()->info("The microphone stream now records on '{}'", to);
    std::lock_guard lock(move_failure_mutex_);
    move_failure_.reset();
  } else {
    logs::manager()->warn("'{}' could not take the microphone stream; it keeps recording on '{}'", to,
                          now_on.value_or("<unknown>"));
    std::lock_guard lock(move_failure_mutex_);
    move_failure_.emplace(to, now_on.value_or(""));
  }
  // All three results above arrive here, so the token is given back whether the move worked or
  // not.
  stream_op_.end(std::move(*token));
}

// Serves two cases: a stream whose device was lost, marked by awaiting_device_, and one that could
// not be opened or reopened. Both need reopen_pending_; without it a closed stream is normal and
// stays closed.
void AudioRecordingManager::reopen_closed_stream() {
  if (awaiting_device_.load() && on_demand()) {
    // Always-on was switched off meanwhile: the next dictation opens a stream.
    awaiting_device_.store(false);
    reopen_pending_.store(false);
    return;
  }
  // A stream whose device went away waits, quietly, for a microphone to
  // record on rather than failing every look.
  if (awaiting_device_.load() && reopen_pending_.load() && !current_microphone().device) return;
  // Takes the request off in one step, so that it is acted on once.
  if (!reopen_pending_.exchange(false)) return;
  const bool device_back = awaiting_device_.load();
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    if (recording_state_.kind != RecordingState::Kind::Idle) return;
    token = stream_op_.try_begin(device_back ? "the reopening of the microphone stream its device's loss closed"
                                             : "the reopening of the microphone stream a move closed");
  }
  if (!token) {
    // Puts the request back, or the next look would take the closed stream as intended.
    reopen_pending_.store(true);
    logs::manager()->debug("The microphone stream is busy; the reopening waits for the next look");
    return;
  }
  if (device_back) {
    logs::manager()->info("A microphone is connected again; opening the microphone stream its device's loss closed");
    // The cache may still name the device that went away.
    resolver_.invalidate_device_cache();
  } else {
    logs::manager()->info("The microphone stream a move closed is not open; opening it again");
  }
  if (auto opened = start_microphone_stream(); !opened) {
    logs::manager()->error("The microphone stream could not be opened again: {}", opened.error().message);
    report_microphone_unavailable("the move to another microphone");
  }
  stream_op_.end(std::move(*token));
}

void AudioRecordingManager::check_input_level() {
  // Without a microphone there is no level to look at.
  if (auto device = current_microphone().device) input_levels_->watch_input_level(*device);
}

void AudioRecordingManager::start_input_level_check() {
  // Runs on a thread of its own so that the caller does not wait for the mixer or the settings
  // write. The result of spawn is not used: if no thread starts, this check is skipped.
  spawn({}, [this](std::stop_token) { check_input_level(); });
}

}  // namespace parlavo::recording
