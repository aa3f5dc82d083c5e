#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "audio_io/device.hpp"
#include "audio_toolkit/audio/capture_loop.hpp"
#include "audio_toolkit/audio/channel.hpp"
#include "audio_toolkit/audio/messages.hpp"
#include "audio_toolkit/vad/voice_activity_detector.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::audio_toolkit {

// A failed open: the kind tells the owner what to make of it.
struct OpenError {
  enum class Kind { NotFound, PermissionDenied, TimedOut, Other };
  Kind kind = Kind::Other;
  std::string message;
};

struct RecorderTimings {
  std::chrono::milliseconds open_timeout{3000};   // worker start-up
  std::chrono::milliseconds reply_timeout{5000};  // stop and probe replies
  std::chrono::milliseconds close_timeout{2000};  // worker exit at close
  CaptureLoopTimings loop;
};

// The one-entry cache of the configuration that last opened a stream on a
// named device; it outlives every worker.
struct StreamConfigCache {
  std::mutex mutex;
  std::optional<std::pair<std::string, audio_io::SupportedStreamConfig>> entry;

  void clear() {
    std::lock_guard lock(mutex);
    entry.reset();
  }
};

// Told, on the stream's own thread, that the open stream ended with an error
// (its device was unplugged, say); the worker goes on, but no block arrives
// any more.
using StreamFailureCallback = std::function<void(const std::string& error)>;

// What became of one open stream: the error that ended it, if one did.
class StreamFailure {
 public:
  void set(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
};

// The pace of the open stream, reachable from the handle as well as from the
// worker: a start asks for live packets at once, so the relaxed stream hands
// over what it holds now instead of at its next batch.
class StreamPacer {
 public:
  void attach(audio_io::Stream* stream) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
  }
  void set(audio_io::StreamPace pace) {
    std::lock_guard lock(mutex_);
    if (stream_) (void)stream_->set_pace(pace);
  }

 private:
  std::mutex mutex_;
  audio_io::Stream* stream_ = nullptr;  // the worker's, while it is open
};

// The capture engine's handle: owns at most one worker thread, which opens
// one input stream and runs the capture loop; everything else reaches the
// worker through messages. Not shared: its owner serialises all calls.
class AudioRecorder {
 public:
  explicit AudioRecorder(std::shared_ptr<audio_io::Host> host, RecorderTimings timings = {});
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  AudioRecorder& with_vad(std::unique_ptr<VoiceActivityDetector> detector);
  AudioRecorder& with_level_callback(LevelCallback callback);
  AudioRecorder& with_signal_callback(SignalCallback callback);
  AudioRecorder& with_sample_callback(SampleCallback callback);
  AudioRecorder& with_stream_failure_callback(StreamFailureCallback callback);
  // Someone outside the recorder hears the audio as it comes (the level
  // preview): the stream keeps its short packets while this answers true.
  AudioRecorder& with_live_demand(std::function<bool()> demand);

  // Whether the next open asks to record past the driver's processing.
  void set_raw_capture(bool raw) { raw_capture_ = raw; }
  bool raw_capture() const { return raw_capture_; }

  // Opens `device`, or the system default input when none is given.
  std::expected<void, OpenError> open(std::optional<audio_io::Device> device);
  Status start(std::uint8_t vad_mode);
  Result<Samples> stop();
  Status probe_begin();
  Result<ProbeReply> probe_end();
  void close();
  // Fills the stream-config cache for `device` ahead of the first open.
  void prewarm_config(const audio_io::Device& device);

  bool is_open() const { return command_sender_.has_value(); }
  const std::optional<audio_io::Device>& device() const { return device_; }
  // The name of the open stream's device as it was opened; none without a
  // stream or when the device could not be named.
  const std::optional<std::string>& device_name() const { return device_name_; }
  // What becomes of the open stream; none without one. It stays with that
  // stream, so a holder never mistakes a later stream's fate for its own.
  std::shared_ptr<const StreamFailure> stream_failure() const { return stream_failure_; }
  const std::shared_ptr<SharedDetector>& detector() const { return detector_; }
  const std::shared_ptr<StreamConfigCache>& config_cache() const { return config_cache_; }

 private:
  template <class Reply, class MakeCmd>
  Result<Reply> request(std::string_view label, MakeCmd make_command);

  std::shared_ptr<audio_io::Host> host_;
  RecorderTimings timings_;
  std::optional<Sender<Cmd>> command_sender_;
  std::optional<Receiver<std::monostate>> exit_notice_;
  std::shared_ptr<StreamConfigCache> config_cache_ = std::make_shared<StreamConfigCache>();
  std::optional<audio_io::Device> device_;
  std::optional<std::string> device_name_;
  std::shared_ptr<StreamFailure> stream_failure_;
  std::shared_ptr<StreamPacer> pacer_;
  std::shared_ptr<const StreamFailureCallback> on_stream_failure_;
  std::optional<NamedThread> worker_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<SharedDetector> detector_;
  unsigned short_hangover_ = kShortHangover;
  unsigned long_hangover_ = kLongHangover;
  RecorderCallbacks callbacks_;
  std::function<bool()> live_demand_;
  bool raw_capture_ = false;
};

// The configuration a stream on `device` opens with: the device's own rate,
// and among the formats it accepts at that rate the best (F32, then I16,
// then I32, then any other).
std::expected<audio_io::SupportedStreamConfig, audio_io::AudioError> preferred_input_config(
    const audio_io::Device& device);

// What a failure of the device layer means to the recorder's owner.
OpenError::Kind open_error_kind(audio_io::ErrorKind kind);

// The data callback of an input stream in `format`: downmixes each packet to
// mono 32-bit floats and sends it to the worker, or sends one EndOfStream per
// raising of the end-of-stream request flag.
audio_io::InputDataCallback make_input_data_callback(audio_io::SampleFormat format, Sender<AudioChunk> sender,
                                                     std::uint16_t channels,
                                                     std::shared_ptr<std::atomic<bool>> end_of_stream_request);

}  // namespace parlavo::audio_toolkit
