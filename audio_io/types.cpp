/*
 * Answers three questions about a sample format (its name, its size in memory, whether a stream
 * can be built in it) and turns an audio error into a sentence, each with one switch over an enum.
 * The functions don't call each other and keep no state. A value that matches no case still gets
 * an answer, from the default or from the return after the switch.
 */
#include "audio_io/types.hpp"

#include "audio_io/errors.hpp"

namespace parlavo::audio_io {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    // I24 counts as 4 bytes because a 24-bit sample occupies a 32-bit slot: 480 stereo frames take
    // 480 * 2 * 4 = 3840 bytes.
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

bool is_streamable(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::I64:
    case SampleFormat::F32: return true;
    // I8, I24, U16, U32, U64 and F64 end here, as does a format added later until it is listed
    // above.
    default: return false;
  }
}

std::string AudioError::message() const {
  switch (kind) {
    case ErrorKind::DeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case ErrorKind::PermissionDenied: return "Access to the device was denied: " + description;
    case ErrorKind::StreamTypeNotSupported: return "The requested stream type is not supported by the device.";
    case ErrorKind::StreamConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case ErrorKind::BackendSpecific: return "A backend-specific error has occurred: " + description;
  }
  return description;
}

}  // namespace parlavo::audio_io
