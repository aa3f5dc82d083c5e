#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/errors.hpp"
#include "audio_io/types.hpp"

namespace parlavo::audio_io {

using InputDataCallback = std::function<void(const SampleBuffer&)>;
using OutputDataCallback = std::function<void(const MutableSampleBuffer&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

// How often a capture stream hands over its packets. Live: every 10 ms, for
// whoever hears the audio as it comes. Relaxed: in long packets, for a stream
// kept open while nobody listens; the audio stays continuous across a change.
enum class StreamPace { Live, Relaxed };

// What a backend implements for one open stream. Callbacks run only on the
// stream's own thread; the error callback at most once, as its last call.
class StreamImpl {
 public:
  virtual ~StreamImpl() = default;
  // Asks the stream thread to start the stream; false once that thread ended.
  virtual bool play() = 0;
  // Asks the stream thread to deliver at `pace` from now on; false once that
  // thread ended. A backend with one pace only keeps it.
  virtual bool set_pace(StreamPace) { return true; }
  // Ends the stream thread and waits for it (at once when it already ended).
  virtual void close() = 0;
};

// An open stream, owned by its builder's caller. Destroying it closes it.
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::unique_ptr<StreamImpl> impl) : impl_(std::move(impl)) {}
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&& other) noexcept;
  ~Stream() { close(); }

  // Starts the flow of packets; idempotent.
  std::expected<void, PlayStreamError> play();
  // False without a stream or once its thread ended.
  bool set_pace(StreamPace pace) { return impl_ && impl_->set_pace(pace); }
  void close();
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::unique_ptr<StreamImpl> impl_;
};

struct BuiltInputStream {
  std::unique_ptr<StreamImpl> stream;
  RawCaptureOutcome raw = RawCaptureOutcome::NotRequested;
};

// What a backend implements for one endpoint.
class DeviceImpl {
 public:
  virtual ~DeviceImpl() = default;
  // The friendly name; answered without a round trip to the audio system,
  // since it is asked on the way to every recording.
  virtual std::expected<std::string, DeviceNameError> name() const = 0;
  virtual DataFlow data_flow() const = 0;
  // The format the endpoint's shared engine works in.
  virtual std::expected<SupportedStreamConfig, DefaultStreamConfigError> mix_config() const = 0;
  // Only asked for capture endpoints.
  virtual std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> probe_input_configs()
      const = 0;
  // `format` is one of the streamable formats; the stream runs exactly in it.
  virtual std::expected<BuiltInputStream, BuildStreamError> build_input_stream(const StreamConfig& config,
                                                                               SampleFormat format,
                                                                               bool raw_capture,
                                                                               InputDataCallback data,
                                                                               StreamErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<StreamImpl>, BuildStreamError> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data, StreamErrorCallback error) = 0;
};

// One audio endpoint. Copies refer to the same endpoint.
class Device {
 public:
  explicit Device(std::shared_ptr<DeviceImpl> impl) : impl_(std::move(impl)) {}

  std::expected<std::string, DeviceNameError> name() const { return impl_->name(); }
  DataFlow data_flow() const { return impl_->data_flow(); }
  std::expected<SupportedStreamConfig, DefaultStreamConfigError> default_input_config() const;
  std::expected<SupportedStreamConfig, DefaultStreamConfigError> default_output_config() const;
  // Empty for an endpoint that does not capture.
  std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> probe_input_configs() const;

  // Builds a capture stream, not yet started. With `raw_capture` the backend
  // is asked to leave out the driver's own processing; the outcome is logged.
  std::expected<Stream, BuildStreamError> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                             bool raw_capture, InputDataCallback data,
                                                             StreamErrorCallback error) const;
  std::expected<Stream, BuildStreamError> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                              OutputDataCallback data,
                                                              StreamErrorCallback error) const;

  const std::shared_ptr<DeviceImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<DeviceImpl> impl_;
};

// The capture endpoints and the system default among them (none when the
// default is no microphone or is not among them), as one enumeration saw them.
struct InputEnumeration {
  std::vector<Device> devices;
  std::optional<Device> default_input;
};

// The audio system: the active endpoints and the defaults.
class Host {
 public:
  virtual ~Host() = default;
  // Every active endpoint, capture and render, in the backend's order.
  virtual std::expected<std::vector<Device>, DevicesError> devices() = 0;
  // The system default endpoint of a flow; any failure gives none.
  virtual std::optional<Device> default_device(DataFlow flow) = 0;

  std::expected<std::vector<Device>, DevicesError> input_devices();
  std::expected<std::vector<Device>, DevicesError> output_devices();
  std::optional<Device> default_input_device() { return default_device(DataFlow::Capture); }
  std::optional<Device> default_output_device() { return default_device(DataFlow::Render); }
  // The microphones and the default one together. A backend that answers
  // both from one exchange with the audio system overrides this; a reading
  // repeated while a window is shown then costs one exchange, not two.
  virtual std::expected<InputEnumeration, DevicesError> enumerate_inputs();
};

// The log line's words for the outcome of a raw-capture request.
std::string_view raw_capture_outcome_text(bool requested, RawCaptureOutcome outcome);

}  // namespace parlavo::audio_io
