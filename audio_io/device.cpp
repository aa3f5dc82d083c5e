/*
 * Sits between callers and an audio backend, turning requests on Device, Stream and Host into
 * calls on the backend's DeviceImpl and StreamImpl. The checks that don't depend on a backend
 * happen here: the endpoint's data flow and the sample format are tested before the backend is
 * asked. A successful build wraps the backend's stream in a Stream, which stays silent until
 * play() and is ended by close() or destruction. Backend errors are passed on unchanged.
 */
#include "audio_io/device.hpp"

#include "runtime/log.hpp"

namespace parlavo::audio_io {
namespace {

// The capture stream's outcome line belongs to the recorder's log.
const std::shared_ptr<spdlog::logger>& recorder_log() {
  static const auto logger = log::get("parlavo_app_lib::audio_toolkit::audio::recorder");
  return logger;
}

// Keeps the backend's order. Matching devices are moved out of the local list, which is discarded
// afterwards.
std::expected<std::vector<Device>, DevicesError> filter_flow(Host& host, DataFlow flow) {
  auto all = host.devices();
  if (!all) return std::unexpected(all.error());
  std::vector<Device> kept;
  for (auto& device : *all)
    if (device.data_flow() == flow) kept.push_back(std::move(device));
  return kept;
}

}  // namespace

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // The old stream has to end before its pointer is replaced, because StreamImpl itself doesn't
    // promise that destruction ends the thread.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

std::expected<void, PlayStreamError> Stream::play() {
  // An empty Stream and one whose thread has ended give the caller the same error.
  if (!impl_ || !impl_->play()) return std::unexpected(PlayStreamError{});
  return {};
}

void Stream::close() {
  if (!impl_) return;
  impl_->close();
  // Dropping the implementation turns a second close() into a no-op, so the destructor may follow
  // an explicit call.
  impl_.reset();
}

std::expected<SupportedStreamConfig, DefaultStreamConfigError> Device::default_input_config() const {
  if (data_flow() != DataFlow::Capture) return std::unexpected(AudioError::stream_type_not_supported());
  return impl_->mix_config();
}

std::expected<SupportedStreamConfig, DefaultStreamConfigError> Device::default_output_config() const {
  if (data_flow() != DataFlow::Render) return std::unexpected(AudioError::stream_type_not_supported());
  return impl_->mix_config();
}

std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> Device::probe_input_configs() const {
  // The wrong flow gives an empty list here, whereas default_input_config() reports an error for
  // it.
  if (data_flow() != DataFlow::Capture) return std::vector<SupportedConfigRange>{};
  return impl_->probe_input_configs();
}

std::expected<Stream, BuildStreamError> Device::build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                   bool raw_capture, InputDataCallback data,
                                                                   StreamErrorCallback error) const {
  // DeviceImpl relies on getting a streamable format, so others are turned away before the
  // callbacks are moved.
  if (!is_streamable(format)) return std::unexpected(AudioError::stream_config_not_supported());
  auto built = impl_->build_input_stream(config, format, raw_capture, std::move(data), std::move(error));
  if (!built) return std::unexpected(built.error());
  // Logged only after a successful build, since the outcome comes back with the stream.
  recorder_log()->info("Capture stream opened; driver audio processing: {}",
                       raw_capture_outcome_text(raw_capture, built->raw));
  return Stream(std::move(built->stream));
}

std::expected<Stream, BuildStreamError> Device::build_output_stream(const StreamConfig& config, SampleFormat format,
                                                                    OutputDataCallback data,
                                                                    StreamErrorCallback error) const {
  if (!is_streamable(format)) return std::unexpected(AudioError::stream_config_not_supported());
  auto built = impl_->build_output_stream(config, format, std::move(data), std::move(error));
  if (!built) return std::unexpected(built.error());
  return Stream(std::move(*built));
}

std::expected<std::vector<Device>, DevicesError> Host::input_devices() { return filter_flow(*this, DataFlow::Capture); }

std::expected<InputEnumeration, DevicesError> Host::enumerate_inputs() {
  // A missing default leaves the optional empty and the listing still succeeds; only a failed
  // listing fails the whole call.
  auto default_input = default_input_device();
  auto devices = input_devices();
  if (!devices) return std::unexpected(devices.error());
  return InputEnumeration{std::move(*devices), std::move(default_input)};
}

std::expected<std::vector<Device>, DevicesError> Host::output_devices() { return filter_flow(*this, DataFlow::Render); }

std::string_view raw_capture_outcome_text(bool requested, RawCaptureOutcome outcome) {
  // Without a request the outcome is ignored. With one, NotAvailable takes the default branch
  // below.
  if (!requested) return "left in place (recording past it is switched off)";
  switch (outcome) {
    case RawCaptureOutcome::Accepted: return "bypass requested and accepted by the audio client (raw mode)";
    case RawCaptureOutcome::Refused: return "bypass requested and refused; recording normally";
    default: return "bypass not available on this audio backend; recording normally";
  }
}

}  // namespace parlavo::audio_io
