// The manager itself and its capture stream: building the recorder once,
// opening the stream on the resolved device, closing it.

#include "managers/audio/recording_manager.hpp"

#include <cctype>

#include <fmt/format.h>

#include "audio_toolkit/audio/duration_text.hpp"
#include "audio_toolkit/vad/silero_vad.hpp"
#include "managers/audio/logs.hpp"
#include "runtime/resources.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
namespace {

using audio_toolkit::compact_duration;
using SteadyClock = std::chrono::steady_clock;

}  // namespace

// If the resource is not found, the result is still a path, under the first root, so the caller
// meets the missing file when it opens it. Only an empty root list is an error here.
Result<std::filesystem::path> bundled_resource_path(std::string_view relative) {
  if (auto found = resolve_resource(relative)) return *found;
  const auto roots = resource_roots();
  if (roots.empty()) return fail(fmt::format("no resource folder is known for '{}'", relative));
  return roots.front() / relative;
}

// Kinds without a failure of their own end as RecordingFailed. With no default label, compilers
// that check switches over enums can point out a newly added kind.
StartFailure start_failure_of(audio_toolkit::OpenError::Kind kind) {
  switch (kind) {
    case audio_toolkit::OpenError::Kind::NotFound: return StartFailure::NoMicrophone;
    case audio_toolkit::OpenError::Kind::PermissionDenied: return StartFailure::PermissionDenied;
    case audio_toolkit::OpenError::Kind::TimedOut: return StartFailure::MicrophoneUnresponsive;
    case audio_toolkit::OpenError::Kind::Other: break;
  }
  return StartFailure::RecordingFailed;
}

// Fills the end of a short recording with silence. An empty one stays empty, so that "nothing
// captured" does not turn into a block of silence, and one of exactly kShortRecordingLimit samples
// is returned as it is.
audio_toolkit::Samples pad_short_recording(audio_toolkit::Samples samples) {
  if (!samples.empty() && samples.size() < kShortRecordingLimit) samples.resize(kPaddedRecordingLength, 0.0F);
  return samples;
}

// The later initialisers read services_ and not the parameter, which has been moved from by then,
// so services_ must stay declared ahead of the members built from it.
AudioRecordingManager::AudioRecordingManager(RecordingServices services, RecordingTimings timings)
    : services_(std::move(services)),
      timings_(timings),
      resolver_(services_.host, timings_.absent_window),
      feedback_(std::make_unique<FeedbackSounds>(
          FeedbackEnvironment{services_.host, services_.settings, services_.resource_path, {}})),
      input_levels_(std::make_unique<InputLevelCare>(services_.endpoints, services_.settings, services_.raise_notice)) {
  on_demand_ = !services_.settings->get_settings().always_on_microphone;
}

AudioRecordingManager::~AudioRecordingManager() { shutdown(); }

void AudioRecordingManager::shutdown() {
  // The threads use this object and may close the stream themselves, so they are joined before the
  // final close and before any member is destroyed.
  threads_.stop_and_join();
  stop_microphone_stream();
}

bool AudioRecordingManager::spawn(std::string name, std::function<void(std::stop_token)> body) {
  return threads_.spawn(std::move(name), std::move(body));
}

std::string AudioRecordingManager::wait_limit_text() const { return compact_duration(timings_.stream_wait); }

// Without a callback the preview counts as inactive, so it never keeps a warm stream open.
bool AudioRecordingManager::level_preview_active() const {
  return services_.level_preview_active && services_.level_preview_active();
}

void AudioRecordingManager::raise(Notice notice) const {
  if (services_.raise_notice) services_.raise_notice(std::move(notice));
}

// Kept apart from recording_state_ under its own mutex because close_stream_locked reads it, and
// that can run inside try_start_recording, which already holds the state lock.
void AudioRecordingManager::set_recording_active(bool active) {
  std::lock_guard lock(recording_active_mutex_);
  recording_active_ = active;
}

// Waits while the stream is being opened or closed. A stream that lost its device still counts as
// open until it has been closed.
bool AudioRecordingManager::is_stream_open() {
  std::lock_guard lock(stream_open_mutex_);
  return stream_open_;
}

std::optional<std::string> AudioRecordingManager::stream_device() const {
  std::lock_guard lock(stream_device_mutex_);
  return stream_device_;
}

// Builds the recorder on the first call and returns early afterwards. A failure leaves recorder_
// null, so the next open tries again. It takes recorder_mutex_ itself, so the caller must not hold
// it.
Status AudioRecordingManager::ensure_vad() {
  std::lock_guard lock(recorder_mutex_);
  if (recorder_) return {};
  auto model = services_.resource_path(kVadModelResource);
  if (!model) return fail("Failed to resolve VAD path: " + model.error().message);
  auto detector = services_.make_detector ? services_.make_detector(*model)
                                          : audio_toolkit::build_default_detector(*model);
  if (!detector) return std::unexpected(detector.error());

  auto recorder = std::make_unique<audio_toolkit::AudioRecorder>(services_.host, timings_.recorder);
  recorder->with_vad(std::move(*detector));
  if (services_.forward_mic_levels) recorder->with_level_callback(services_.forward_mic_levels);
  if (services_.on_microphone_signal) recorder->with_signal_callback(services_.on_microphone_signal);
  if (services_.level_preview_active) recorder->with_live_demand(services_.level_preview_active);
  recorder->with_stream_failure_callback([this](const std::string&) { on_stream_failure(); });
  auto feed = services_.live_feed;
  // Captures a copy of the feed and not the manager. Either hook may be empty, and its frames are
  // then dropped.
  recorder->with_sample_callback([feed](const audio_toolkit::FrameVerdict& verdict) {
    if (verdict.is_silence()) {
      if (feed.push_silence) feed.push_silence(verdict.silence);
    } else if (feed.push_samples) {
      feed.push_samples(verdict.kept);
    }
  });
  // Stored only when fully set up: whoever takes the mutex sees either no recorder or a finished
  // one.
  recorder_ = std::move(recorder);
  return {};
}

void AudioRecordingManager::lift_applied_mute() {
  std::lock_guard lock(mute_mutex_);
  if (!mute_state_.applied) return;
  // Speakers known to have been muted beforehand stay muted; in any other case they are unmuted.
  // The applied flag makes a second call do nothing.
  if (mute_state_.previous_muted != true) services_.endpoints->set_default_output_mute(false);
  mute_state_.applied = false;
  (void)services_.settings->set_pending_mute_restore(std::nullopt);
}

// Keeps the stream lock during the whole open, so of two callers at once the second waits and then
// finds the stream open, or gives up after stream_wait.
StartStatus AudioRecordingManager::start_microphone_stream() {
  std::unique_lock stream_lock(stream_open_mutex_, std::defer_lock);
  if (!stream_lock.try_lock_for(timings_.stream_wait))
    return std::unexpected(StartError{
        StartFailure::MicrophoneUnresponsive,
        fmt::format("Microphone did not start within {}: the capture stream is being opened or closed by something "
                    "that has not finished",
                    wait_limit_text())});
  // close_failed_stream_locked returns true when it has closed a dead stream, and control then
  // falls through to a fresh open. A live stream is kept.
  if (stream_open_ && !close_failed_stream_locked()) {
    logs::manager()->debug("Microphone stream already active");
    return {};
  }
  return open_stream_locked();
}

// The caller holds stream_open_mutex_. Each error return leaves stream_open_ false, since it is
// set only after the recorder has opened.
StartStatus AudioRecordingManager::open_stream_locked() {
  const auto t_start = SteadyClock::now();
  lift_applied_mute();
  const auto settings = services_.settings->get_settings();
  auto t = SteadyClock::now();
  auto resolved = resolver_.resolve_capture_device(settings);
  const auto device_resolve = SteadyClock::now() - t;
  t = SteadyClock::now();
  if (auto built = ensure_vad(); !built)
    return std::unexpected(StartError{StartFailure::RecordingFailed, built.error().message});
  const auto vad_ensure = SteadyClock::now() - t;

  const auto t_open = SteadyClock::now();
  std::unique_lock recorder_lock(recorder_mutex_, std::defer_lock);
  // Taken only now because ensure_vad locks the same mutex. The wait is limited, as a driver call
  // on another thread may be holding the recorder.
  if (!recorder_lock.try_lock_for(timings_.stream_wait))
    return std::unexpected(StartError{
        StartFailure::MicrophoneUnresponsive,
        fmt::format("Microphone did not start within {}: the recorder is busy with a call into the audio driver that "
                    "has not come back",
                    wait_limit_text())});
  recorder_->set_raw_capture(settings.raw_capture_enabled);
  if (auto opened = recorder_->open(resolved.device); !opened) {
    logs::manager()->warn("Recorder open failed ({}); re-resolving device and retrying once", opened.error().message);
    // The resolver may have answered from its cache with a device that no longer works, so the
    // cache is dropped before the one retry. The second answer replaces the first, including the
    // fallback announced below, and the reported failure is the retry's.
    resolver_.invalidate_device_cache();
    resolved = resolver_.resolve_capture_device(settings);
    if (auto retried = recorder_->open(resolved.device); !retried)
      return std::unexpected(
          StartError{start_failure_of(retried.error().kind), "Failed to open recorder: " + retried.error().message});
  }
  const std::optional<std::string> name = recorder_->device_name();
  // Kept outside the recorder so that stream_failed_locked can ask about the stream without
  // recorder_mutex_, which a driver call may hold.
  open_stream_fate_ = recorder_->stream_failure();
  recorder_lock.unlock();

  logs::manager()->debug("mic stream breakdown: device_resolve={} vad_ensure={} open={}",
                         compact_duration(device_resolve), compact_duration(vad_ensure),
                         compact_duration(SteadyClock::now() - t_open));
  {
    std::lock_guard lock(stream_device_mutex_);
    stream_device_ = name;
  }
  announce_device_situation(resolved.fallback, name.value_or("<unknown>"));
  stream_open_ = true;
  // A stream whose device went away is replaced: nothing is left to reopen.
  if (awaiting_device_.exchange(false)) reopen_pending_.store(false);
  logs::manager()->info("Microphone stream initialized in {}", compact_duration(SteadyClock::now() - t_start));
  // The exchange clears the flag as it reads it, so the card is raised once for each time the
  // microphone was marked unavailable.
  if (microphone_unavailable_.exchange(false)) microphone_answers_again();
  return {};
}

void AudioRecordingManager::microphone_answers_again() {
  logs::manager()->info("The microphone is answering again");
  raise(Notice{NoticeLevel::Info, "notice.micAvailableTitle", "notice.micAvailable", {}, {}, {}});
}

// Raises a card only when the situation changes. If A is preferred but missing and B is used, the
// first open raises one card and later opens on B stay quiet; a move to C raises another, and A's
// return raises the "back" card. Without an earlier fallback, a normal open says nothing.
void AudioRecordingManager::announce_device_situation(
    const std::optional<std::pair<std::string, DeviceFallback>>& fallback, const std::string& shown) {
  // Held while the card is raised, and open_stream_locked's caller holds the stream lock as well,
  // so the sink must not call back into methods that take either lock.
  std::lock_guard lock(notice_state_mutex_);
  if (!fallback) {
    if (!notice_state_) return;
    notice_state_.reset();
    logs::manager()->info("Preferred microphone is back; recording runs on '{}' again", shown);
    raise(Notice{NoticeLevel::Info, "notice.micPreferredBackTitle", "notice.micPreferredBack", {{"device", shown}}, {}, {}});
    return;
  }
  const auto& [top, kind] = *fallback;
  NoticeState situation{top, shown, kind};
  if (notice_state_ == situation) return;
  notice_state_ = situation;
  if (kind == DeviceFallback::OtherChoice) {
    logs::manager()->info("Preferred microphone '{}' is not connected; recording runs on '{}', which is also on the list",
                          top, shown);
    raise(Notice{NoticeLevel::Info, "notice.micOtherChoiceTitle", "notice.micOtherChoice", {{"device", shown}}, {}, {}});
  } else {
    logs::manager()->error("None of the configured microphones is connected; recording runs on '{}'", shown);
    raise(Notice{NoticeLevel::Warning, "notice.micFallbackTitle", "notice.micFallback", {{"device", shown}}, {}, {}});
  }
}

void AudioRecordingManager::stop_microphone_stream() {
  std::lock_guard stream_lock(stream_open_mutex_);
  close_stream_locked();
}

// The caller holds stream_open_mutex_. Locks are taken in the order stream, recorder, recording
// flag; does nothing if the stream is not open, so repeated closes are harmless.
void AudioRecordingManager::close_stream_locked() {
  if (!stream_open_) return;
  lift_applied_mute();
  {
    std::lock_guard recorder_lock(recorder_mutex_);
    if (recorder_) {
      bool active = false;
      {
        std::lock_guard lock(recording_active_mutex_);
        active = recording_active_;
      }
      // A recorder that is still recording is stopped before it is closed, and the flag is cleared
      // so that a later close does not stop it again.
      if (active) {
        (void)recorder_->stop();  // the recording is lost with the stream
        set_recording_active(false);
      }
      recorder_->close();
    }
  }
  stream_open_ = false;
  open_stream_fate_.reset();
  {
    std::lock_guard lock(stream_device_mutex_);
    stream_device_.reset();
  }
  logs::manager()->debug("Microphone stream stopped");
}

void AudioRecordingManager::on_stream_failure() {
  // Not on the stream's own thread: closing the stream waits for that thread.
  spawn({}, [this](std::stop_token) { close_failed_stream(); });
}

// Needs stream_open_mutex_, which guards both the flag and the fate. A stream that is closed or
// has no recorded error is not failed.
bool AudioRecordingManager::stream_failed_locked() const {
  return stream_open_ && open_stream_fate_ && open_stream_fate_->error();
}

bool AudioRecordingManager::stream_failed() {
  // A stream being opened or closed right now is being taken care of.
  std::unique_lock stream_lock(stream_open_mutex_, std::try_to_lock);
  return stream_lock.owns_lock() && stream_failed_locked();
}

// True means that a dead stream was closed here; false means there was none and nothing changed.
bool AudioRecordingManager::close_failed_stream_locked() {
  if (!stream_failed_locked()) return false;
  // Logged before the close, which clears both the device name and the fate that this line reads.
  logs::manager()->warn("The microphone stream on '{}' ended ({}); closing it", stream_device().value_or("<unknown>"),
                        open_stream_fate_->error().value_or(""));
  close_stream_locked();
  // The device it ran on is gone: the next open looks the list up afresh.
  resolver_.invalidate_device_cache();
  // An always-on stream should come back by itself, so the wait for its device is noted; a
  // successful open clears both flags. On demand, the next dictation opens a new stream.
  if (!on_demand()) {
    awaiting_device_.store(true);
    reopen_pending_.store(true);
  }
  return true;
}

void AudioRecordingManager::close_failed_stream() {
  {
    std::lock_guard stream_lock(stream_open_mutex_);
    // This first look lets go of the stream lock before the state lock is taken:
    // try_start_recording takes state first and stream second, and the opposite order could leave
    // both waiting for each other.
    if (!stream_failed_locked()) return;
  }
  // The wait is limited and may end with the operation still running; try_begin below decides
  // whether this thread may go on.
  stream_op_.wait_idle(timings_.stream_wait);
  std::optional<StreamOperation::Token> token;
  {
    std::lock_guard state_lock(recording_state_mutex_);
    // A running recording keeps what it got before the loss; its stop
    // closes the stream.
    if (recording_state_.kind != RecordingState::Kind::Idle) return;
    // Claimed under the state lock, so a start that comes next finds the operation and waits until
    // it ends.
    token = stream_op_.try_begin("the close of a microphone stream whose device is gone");
  }
  // Whoever holds the guard opens or closes the stream; an open replaces a
  // dead stream, and the device watch closes one that is left.
  if (!token) return;
  {
    std::lock_guard stream_lock(stream_open_mutex_);
    // Checks for failure again, because the stream may have been replaced since the first look; a
    // live one is left open.
    close_failed_stream_locked();
  }
  stream_op_.end(std::move(*token));
}

// Answers from the current settings, not from the open stream; stream_device gives the device in
// use.
CurrentMicrophone AudioRecordingManager::current_microphone() const {
  return resolver_.current_microphone(services_.settings->get_settings());
}

std::expected<std::vector<AudioDevice>, std::string> AudioRecordingManager::available_microphones() const {
  auto devices = resolver_.list_input_devices();
  if (!devices) return std::unexpected(devices.error().message());
  std::vector<AudioDevice> out;
  out.reserve(devices->size());
  for (auto& entry : *devices) out.push_back(std::move(entry.info));
  return out;
}

std::expected<std::vector<AudioDevice>, std::string> AudioRecordingManager::available_output_devices() const {
  auto devices = services_.host->output_devices();
  if (!devices) return std::unexpected(devices.error().message());
  std::vector<AudioDevice> out;
  out.reserve(devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) {
    auto name = (*devices)[i].name();
    // The id is the position in this listing, "0" for the first device, so it fits only while the
    // host returns the same order. A device whose name cannot be read is still listed, which keeps
    // the later positions right.
    out.push_back({std::to_string(i), name ? *name : "Unknown", false});
  }
  return out;
}

}  // namespace parlavo::recording
