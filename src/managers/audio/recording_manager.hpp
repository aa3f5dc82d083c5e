#pragma once
// AudioRecordingManager: the one owner of the microphone. It holds the
// capture recorder, decides which device the capture stream runs on, opens
// and closes that stream (keeping it warm between dictations or open all the
// time), starts and stops the recording of a dictation, mutes the speakers
// while the user dictates, follows microphones that come and go, and takes
// the microphone check's measurements.
//
// Locks, always taken in this order: recording_state; then the stream
// operation guard's own lock or stream_open; under stream_open: mute_state,
// the resolver's cache, recorder, stream_device and notice_state; under
// recorder: recording_active; mute_state before SETTINGS_WRITE_LOCK.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "audio_toolkit/audio/messages.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "managers/audio/device_resolution.hpp"
#include "managers/audio/feedback_sounds.hpp"
#include "managers/audio/input_level.hpp"
#include "managers/audio/services.hpp"
#include "managers/audio/stream_operation.hpp"
#include "managers/audio/thread_set.hpp"
#include "runtime/error.hpp"

namespace parlavo::recording {

struct RecordingState {
  enum class Kind { Idle, Recording, Stopping };
  Kind kind = Kind::Idle;
  std::string binding_id;  // of the hotkey that started the recording

  bool operator==(const RecordingState&) const = default;
};

struct MuteState {
  bool applied = false;
  std::optional<bool> previous_muted;  // none: could not be read

  bool operator==(const MuteState&) const = default;
};

// The start sound of a dictation is played at once (always-on stream) or
// after a short delay (stream opened for the dictation).
enum class FeedbackForm { Delayed, Immediate };

// How the user is told about a failed dictation start.
enum class StartFailure { MicrophoneUnresponsive, PermissionDenied, NoMicrophone, RecordingFailed };

// A capture stream or recording that did not start: what it means to the
// user, from the device layer's error kinds, and the text for the log.
struct StartError {
  StartFailure kind = StartFailure::RecordingFailed;
  std::string message;
};
using StartStatus = std::expected<void, StartError>;

StartFailure start_failure_of(audio_toolkit::OpenError::Kind kind);

// Recordings under one second are padded with zeros to 1.25 s.
inline constexpr std::size_t kShortRecordingLimit = 16'000;
inline constexpr std::size_t kPaddedRecordingLength = 20'000;
audio_toolkit::Samples pad_short_recording(audio_toolkit::Samples samples);

inline constexpr std::string_view kVadModelResource = "models/silero_vad_v4.onnx";

class AudioRecordingManager {
 public:
  AudioRecordingManager(RecordingServices services, RecordingTimings timings = {});
  // Stops the manager's threads and closes the stream.
  ~AudioRecordingManager();
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

  // Ends every thread of the manager and closes the stream; the manager
  // starts no further thread afterwards.
  void shutdown();

  // --- the capture stream ---
  StartStatus start_microphone_stream();
  void stop_microphone_stream();
  Status ensure_vad();
  bool is_stream_open();
  std::optional<std::string> stream_device() const;
  StreamOperation& stream_operation() { return stream_op_; }

  // --- recording a dictation ---
  StartStatus try_start_recording(const std::string& binding_id, std::uint8_t vad_mode);
  bool is_recording() const;
  RecordingState recording_state() const;
  // The samples of the recording of `binding_id`; none when no such
  // recording runs or the dictation was cancelled since `generation` was read.
  std::optional<audio_toolkit::Samples> stop_recording(const std::string& binding_id, std::uint64_t generation);
  void keep_stream_warm();
  // The recording side of cancelling the current dictation step.
  void cancel_current_operation();
  // Only the cancel counter: for a caller that must not wait for the
  // recorder and runs cancel_current_operation later, off its thread.
  void advance_operation_generation() { ++operation_generation_; }
  std::uint64_t operation_generation() const { return operation_generation_.load(); }
  std::optional<std::chrono::nanoseconds> last_recording_duration() const;

  // --- the speaker mute ---
  // Plays the start sound, then mutes, on a thread of its own.
  void start_feedback_sequence(FeedbackForm form);
  void run_feedback_sequence(FeedbackForm form);
  void apply_mute();
  void remove_mute();
  // The dictation's stop or cancel: lifts the mute, and a delayed mute of
  // this dictation still to come is not applied (the next recording start
  // wants it again).
  void withdraw_dictation_mute();
  MuteState mute_state() const;

  // --- microphone list, mode and watch ---
  Status apply_microphone_priority(const std::vector<std::string>& entries);
  void start_capture_prewarm();
  Status apply_microphone_mode();
  void report_microphone_unavailable(std::string_view context);
  void start_device_watch();
  bool on_demand() const;
  bool microphone_unavailable() const { return microphone_unavailable_.load(); }
  bool reopen_pending() const { return reopen_pending_.load(); }

  // --- input level ---
  // The start-up check of the effective microphone, on the calling thread.
  void check_input_level();
  void start_input_level_check();
  InputLevelCare& input_levels() { return *input_levels_; }

  // --- devices ---
  CurrentMicrophone current_microphone() const;
  std::expected<std::vector<AudioDevice>, std::string> available_microphones() const;
  // The render endpoints in enumeration order, numbered from "0"; "Unknown"
  // for a name that cannot be read; none marked default.
  std::expected<std::vector<AudioDevice>, std::string> available_output_devices() const;

  // --- the microphone check ---
  Status begin_probe();
  Result<audio_toolkit::ProbeReply> end_probe();

  FeedbackSounds& feedback() { return *feedback_; }
  settings::SettingsStore& settings() const { return *services_.settings; }
  const RecordingTimings& timings() const { return timings_; }

 private:
  using NoticeState = std::tuple<std::string, std::string, DeviceFallback>;

  void lift_applied_mute();
  StartStatus open_stream_locked();
  void close_stream_locked();
  // Called on the stream's thread when the open stream ended with an error.
  void on_stream_failure();
  bool stream_failed_locked() const;
  bool stream_failed();
  bool close_failed_stream_locked();
  void close_failed_stream();
  void announce_device_situation(const std::optional<std::pair<std::string, DeviceFallback>>& fallback,
                                 const std::string& shown);
  void microphone_answers_again();
  void raise(Notice notice) const;
  void set_recording_active(bool active);
  std::string wait_limit_text() const;
  bool level_preview_active() const;
  bool spawn(std::string name, std::function<void(std::stop_token)> body);
  void prewarm_body();
  void device_watch_look();
  void move_stream(const std::string& from, const std::string& to);
  void reopen_closed_stream();
  void close_always_on_stream();
  Status open_always_on_stream();

  RecordingServices services_;
  RecordingTimings timings_;
  DeviceResolver resolver_;
  std::unique_ptr<FeedbackSounds> feedback_;
  std::unique_ptr<InputLevelCare> input_levels_;

  mutable std::mutex recording_state_mutex_;
  RecordingState recording_state_;
  mutable std::mutex on_demand_mutex_;
  bool on_demand_ = true;
  std::timed_mutex stream_open_mutex_;
  bool stream_open_ = false;
  // What becomes of the open stream (its device may go away); under stream_open.
  std::shared_ptr<const audio_toolkit::StreamFailure> open_stream_fate_;
  std::timed_mutex recorder_mutex_;
  std::unique_ptr<audio_toolkit::AudioRecorder> recorder_;
  std::mutex recording_active_mutex_;
  bool recording_active_ = false;
  // Whether the running recording may still be muted for: set when a start
  // succeeds, cleared when its stop or cancel begins, read under mute_state.
  std::atomic<bool> mute_wanted_{false};
  mutable std::mutex mute_mutex_;
  MuteState mute_state_;
  std::atomic<std::uint64_t> warm_generation_{0};
  std::mutex warm_timer_mutex_;
  std::stop_source warm_timer_{std::nostopstate};  // the running warm period's wait
  std::atomic<std::uint64_t> operation_generation_{0};
  std::mutex notice_state_mutex_;
  std::optional<NoticeState> notice_state_;
  std::atomic<bool> microphone_unavailable_{false};
  mutable std::mutex started_at_mutex_;
  std::optional<std::chrono::steady_clock::time_point> recording_started_at_;
  mutable std::mutex duration_mutex_;
  std::optional<std::chrono::nanoseconds> last_recording_duration_;
  mutable std::mutex stream_device_mutex_;
  std::optional<std::string> stream_device_;
  std::mutex move_failure_mutex_;
  std::optional<std::pair<std::string, std::string>> move_failure_;
  std::atomic<bool> reopen_pending_{false};
  // The always-on stream was closed because its device went away: the watch
  // reopens it once there is a microphone to record on.
  std::atomic<bool> awaiting_device_{false};
  StreamOperation stream_op_;
  ThreadSet threads_;  // last: its threads are joined before the fields they use go
};

// At start-up, before the manager exists: takes back a speaker mute that the
// last run left applied, as its marker in the settings says.
void plan_mute_recovery(settings::SettingsStore& settings, audio_io::EndpointControl& endpoints);

}  // namespace parlavo::recording
