#pragma once
// The action behind the two dictation bindings. Its start checks that the
// device may dictate, falls back to the hosted service when on-device
// recognition has no model, notes the application and window in front,
// starts the live recogniser and the recording with the feedback sound and
// speaker mute in the right order, and updates tray, overlay and the cancel
// binding. Its stop ends the recording phase and hands the dictation to the
// after-stop pipeline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/action.hpp"
#include "dictation/after_stop.hpp"
#include "dictation/ui_ports.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::dictation {

enum class FeedbackOrder { SoundThenRecording, RecordingThenDelayedSound };

struct SelectedModelInfo {
  bool supports_streaming = false;
};

class TranscribePorts {
 public:
  virtual ~TranscribePorts() = default;

  // --- account and settings ---
  // The sign-in gate; true when the device keeps no account state at all.
  virtual bool dictation_allowed() = 0;
  virtual bool has_account_state() = 0;
  virtual settings::AppSettings read_settings() = 0;
  // Writes `recognition_mode` = hosted through the locked read-change-write
  // of the settings and announces the change to the windows.
  virtual Status write_hosted_recognition() = 0;

  // --- models and recognisers ---
  // None when there is no model manager.
  virtual std::optional<bool> any_model_downloaded() = 0;
  virtual void initiate_model_load() = 0;
  virtual void preload_vad() = 0;  // on a thread of its own
  virtual std::optional<SelectedModelInfo> model_info(const std::string& model_id) = 0;
  virtual void start_live_stream() = 0;
  virtual void start_chunked() = 0;
  // Abandons any stream still registered, attaches a new one to the live
  // feed and starts it with the language hint.
  virtual void start_hosted_stream(std::optional<std::string> language_hint) = 0;
  virtual void end_stream_feed() = 0;
  virtual void abandon_hosted_stream() = 0;
  virtual void warm_refine_connection() = 0;

  // --- the application in front ---
  virtual std::optional<std::string> foreground_image_path() = 0;
  virtual void set_app_context(std::optional<std::string> name) = 0;
  virtual void note_start_window() = 0;

  // --- recording ---
  virtual bool microphone_stream_open() = 0;
  virtual recording::StartStatus start_recording(const std::string& binding_id, std::uint8_t vad_mode) = 0;
  // Start sound, then speaker mute, on a thread of its own; the delayed
  // form waits first. A mute that comes after the dictation's stop or cancel
  // is not applied.
  virtual void start_feedback(FeedbackOrder order) = 0;
  // Lifts the speaker mute; a delayed mute of this dictation still to come
  // is not applied.
  virtual void remove_mute() = 0;
  virtual void report_microphone_unavailable() = 0;
  virtual void play_stop_sound() = 0;
  virtual std::uint64_t cancel_generation() = 0;

  // --- hotkeys, threads, the pipeline ---
  virtual void register_cancel_binding(const std::string& binding_id) = 0;
  virtual void unregister_cancel_binding() = 0;
  virtual void after_delay(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void spawn_after_stop(AfterStopRequest request) = 0;
};

// When the refine connection was last warmed; shared by both actions.
class WarmupMark {
 public:
  // True (and the mark moved to `now`) when none was set or it is at least
  // 50 s old.
  bool take(Clock::SteadyTime now);

 private:
  std::mutex mutex_;
  std::optional<Clock::SteadyTime> last_;
};

struct TranscribeDeps {
  std::shared_ptr<TranscribePorts> ports;
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<Clock> clock = make_system_clock();
  std::shared_ptr<WarmupMark> warmup = std::make_shared<WarmupMark>();
  // The process-wide count of local-to-hosted fallbacks.
  std::shared_ptr<std::atomic<std::uint32_t>> fallback_count = std::make_shared<std::atomic<std::uint32_t>>(0);
};

// The voice-activity filtering of a recording: 0 none, 1 short hangover,
// 2 the long hangover of streaming models.
std::uint8_t choose_vad_mode(const std::optional<SelectedModelInfo>& model, bool vad_enabled);

// The start-failure notice for the recording's error kind; none when the
// microphone is reported unavailable instead.
std::optional<Notice> start_failure_notice(const recording::StartError& error);

class TranscribeAction final : public ShortcutAction {
 public:
  TranscribeAction(TranscribeDeps deps, bool post_process) : deps_(std::move(deps)), post_process_(post_process) {}

  void start(std::string_view binding_id, std::string_view hotkey) override;
  void stop(std::string_view binding_id, std::string_view hotkey) override;

 private:
  bool fall_back_to_hosted_without_model();
  void note_app_context(const settings::AppSettings& settings);
  void start_live_recognition(const settings::AppSettings& settings, std::uint8_t& vad_mode);
  void on_start_failure(const recording::StartError& error);

  TranscribeDeps deps_;
  bool post_process_;
};

}  // namespace parlavo::dictation
