#pragma once
// What the recording manager needs of the rest of the application, injected
// at construction, and the durations it works with.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "audio_io/device.hpp"
#include "audio_io/endpoint_control.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "audio_toolkit/vad/voice_activity_detector.hpp"
#include "managers/audio/notice.hpp"
#include "runtime/error.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::recording {

// A resource file's path (e.g. "models/silero_vad_v4.onnx"); whether the
// file exists is for the reader to find out.
using ResourcePath = std::function<Result<std::filesystem::path>(std::string_view relative)>;

// The path below the program's resource folders: the first root that holds
// the file, else the first root; an error when there is no resource folder.
Result<std::filesystem::path> bundled_resource_path(std::string_view relative);

// Builds the voice-activity detector from the model file.
using DetectorFactory =
    std::function<Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>>(const std::filesystem::path& model)>;

// The on-device recognition's intake for the samples of a running recording.
struct LiveFeedIntake {
  std::function<void(std::span<const float>)> push_samples;
  std::function<void(std::size_t)> push_silence;
};

struct RecordingServices {
  std::shared_ptr<audio_io::Host> host;
  std::shared_ptr<audio_io::EndpointControl> endpoints;
  std::shared_ptr<settings::SettingsStore> settings;
  ResourcePath resource_path = bundled_resource_path;
  DetectorFactory make_detector;  // empty: the Silero detector stack
  NoticeSink raise_notice;
  LiveFeedIntake live_feed;
  audio_toolkit::LevelCallback forward_mic_levels;   // level frames for the "mic-level" event
  audio_toolkit::SignalCallback on_microphone_signal;  // dead or living microphone ("mic-dead")
  std::function<bool()> level_preview_active;        // the main window shows the level preview
  std::function<bool()> sign_in_required;            // the sign-in gate keeps dictation off
};

using Millis = std::chrono::milliseconds;

struct RecordingTimings {
  Millis warm_period{300'000};         // an on-demand stream stays open after a dictation
  Millis device_watch_period{15'000};  // between two looks of the device watch
  Millis absent_window{15'000};        // a list of which nothing was connected is not looked up again
  Millis prewarm_watchdog{3'000};      // the pre-warm's time before the microphone counts as not answering
  Millis stream_wait{2'000};           // longest wait for a stream operation or a busy lock
  Millis lock_poll{2};                 // between two attempts on a busy lock
  Millis mode_change_wait{2'000};      // longest a mode switch waits for a stream operation
  Millis extra_buffer_slice{25};       // longest single sleep of the extra recording buffer
  Millis feedback_delay{100};          // before the start sound of an on-demand dictation
  Millis probe_listen{5'000};          // listening time of the microphone check
  audio_toolkit::RecorderTimings recorder;
};

}  // namespace parlavo::recording
