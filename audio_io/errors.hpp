#pragma once

#include <string>

namespace parlavo::audio_io {

enum class ErrorKind {
  DeviceNotAvailable,
  PermissionDenied,  // the sound server refused this program the device
  StreamTypeNotSupported,
  StreamConfigNotSupported,
  BackendSpecific,
};

// An error of the device layer: a kind, and for BackendSpecific a description
// built from the failing platform call. message() is the display text that
// callers put into logs and user-visible messages.
struct AudioError {
  ErrorKind kind = ErrorKind::BackendSpecific;
  std::string description;

  std::string message() const;

  static AudioError device_not_available() { return {ErrorKind::DeviceNotAvailable, {}}; }
  static AudioError permission_denied(std::string description) {
    return {ErrorKind::PermissionDenied, std::move(description)};
  }
  static AudioError stream_type_not_supported() { return {ErrorKind::StreamTypeNotSupported, {}}; }
  static AudioError stream_config_not_supported() { return {ErrorKind::StreamConfigNotSupported, {}}; }
  static AudioError backend(std::string description) { return {ErrorKind::BackendSpecific, std::move(description)}; }

  bool operator==(const AudioError&) const = default;
};

// Per operation, the kinds each can produce:
using DevicesError = AudioError;                 // BackendSpecific
using DeviceNameError = AudioError;              // BackendSpecific
using DefaultStreamConfigError = AudioError;     // DeviceNotAvailable, StreamTypeNotSupported, BackendSpecific
using SupportedStreamConfigsError = AudioError;  // DeviceNotAvailable, PermissionDenied, BackendSpecific
using BuildStreamError = AudioError;  // DeviceNotAvailable, PermissionDenied, StreamConfigNotSupported, BackendSpecific
using StreamError = AudioError;                  // DeviceNotAvailable, BackendSpecific

// Starting a stream fails only when its thread has already ended.
struct PlayStreamError {
  std::string message() const { return "the device associated with the stream is no longer available"; }
  bool operator==(const PlayStreamError&) const = default;
};

}  // namespace parlavo::audio_io
