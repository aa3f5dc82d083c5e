#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace parlavo::audio_io {

// Who records from a capture endpoint besides this program.
enum class CaptureSessions {
  NoEndpoint,       // no active capture endpoint bears that name
  NobodyElse,       // only this program (or nobody) records from it
  OtherProgram,     // another process holds an active capture on it
  CannotAsk,        // the audio system could not be asked
  CannotEnumerate,  // the capture sessions could not be listed
};

// Why setting an input level failed; `detail` is the platform's text.
struct LevelWriteError {
  enum class Kind { NoVolumeControl, SetFailed, ReadBackFailed };
  Kind kind = Kind::NoVolumeControl;
  std::string detail;

  bool operator==(const LevelWriteError&) const = default;
};

// The controls of audio endpoints beside their streams: the mute of the
// default output, the mixer level of a capture endpoint named by its
// friendly name, and the other programs recording from it. Every call asks
// the audio system afresh and comes back within a bounded time; levels are
// percentages (0 to 100).
class EndpointControl {
 public:
  virtual ~EndpointControl() = default;

  // The default output's mute; none when it cannot be read.
  virtual std::optional<bool> default_output_mute() = 0;
  // Sets the default output's mute; false when that failed.
  virtual bool set_default_output_mute(bool mute) = 0;

  // The mixer level of the first active capture endpoint of that name; none
  // when there is none or its level cannot be read.
  virtual std::optional<float> read_input_level(const std::string& name) = 0;
  // Sets the level (clamped to 0..100) and gives the level read back.
  virtual std::expected<float, LevelWriteError> write_input_level(const std::string& name, float percent) = 0;

  virtual CaptureSessions capture_sessions(const std::string& name) = 0;
};

}  // namespace parlavo::audio_io
