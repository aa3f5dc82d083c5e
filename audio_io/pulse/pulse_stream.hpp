#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_io/device.hpp"
#include "audio_io/pulse/connection.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::audio_io::pulse {

// A record or playback stream on one PulseAudio source or sink, serviced by a
// thread of its own that runs a private main loop. The stream is tied to its
// device (it is never moved elsewhere), so removing the device ends it with
// one DeviceNotAvailable error.
class PulseStream final : public StreamImpl {
 public:
  struct Setup {
    PulseOptions options;
    DataFlow flow = DataFlow::Capture;
    std::string device;  // the server's name of the source or sink
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;
    InputDataCallback input;
    OutputDataCallback output;
    StreamErrorCallback error;
  };

  // Connects the stream (corked) and returns once the server accepted it.
  static std::expected<std::unique_ptr<PulseStream>, BuildStreamError> open(Setup setup);
  ~PulseStream() override;

  bool play() override;
  bool set_pace(StreamPace pace) override;
  void close() override;

 private:
  enum class Command { Play, PaceLive, PaceRelaxed, Terminate };
  struct Runner;

  PulseStream() = default;
  bool post(Command command);

  std::mutex mutex_;
  std::condition_variable woken_;  // a command for a relaxed stream's thread
  std::deque<Command> commands_;
  pa_mainloop* wake_ = nullptr;  // the running thread's loop, for wake-ups
  bool ended_ = false;
  NamedThread thread_;
};

// The PulseAudio sample format for one of ours, or none when the server has no
// such format.
std::optional<pa_sample_format_t> to_pulse_format(SampleFormat format);

}  // namespace parlavo::audio_io::pulse
