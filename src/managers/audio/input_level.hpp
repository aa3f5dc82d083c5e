#pragma once
// Care of a microphone's mixer level: the last healthy level of every device
// is remembered in the settings; a level that has fallen far below it is put
// back (unless another program records from the device, or the user took an
// earlier healing back) with a card that offers to undo it; a drop or a low
// level is warned about.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audio_io/endpoint_control.hpp"
#include "managers/audio/notice.hpp"
#include "runtime/error.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::recording {

inline constexpr float DRIFT_WARNING_PERCENT = 60.0F;
inline constexpr float LOW_LEVEL_PERCENT = 40.0F;
inline constexpr float DRIFT_DROP_POINTS = 20.0F;
// Where a healing goes when the remembered level is unusable.
inline constexpr float FALLBACK_HEAL_PERCENT = 90.0F;

// A level as logs and cards show it: the nearest whole number, an exact half
// going to the even neighbour.
std::string whole_percent(float percent);

// The answer of the level commands.
struct MicrophoneInputLevel {
  std::optional<std::string> device;
  std::optional<float> percent;
  float low_threshold_percent = LOW_LEVEL_PERCENT;

  bool operator==(const MicrophoneInputLevel&) const = default;
  // {"device":…,"percent":…,"low_threshold_percent":40.0}
  std::string to_json() const;
};

class InputLevelCare {
 public:
  InputLevelCare(std::shared_ptr<audio_io::EndpointControl> endpoints, std::shared_ptr<settings::SettingsStore> settings,
                 NoticeSink raise_notice);

  std::optional<float> read_input_level(const std::string& name) const;
  // The level read back after the write, or the error text.
  Result<float> write_input_level(const std::string& name, float percent) const;

  // One look at a device's level: heal, warn, remember.
  void watch_input_level(const std::string& name);

  // The undo of a healed card: the level goes back and the device is left
  // alone until the process ends.
  Status revert_healing(const std::string& device, float percent);
  bool is_left_alone(const std::string& name) const;

 private:
  enum class Outcome { None, Changed, Drift, Low };
  // Puts the remembered level back; the level now, or none when the run
  // continues with the warnings.
  std::optional<float> heal(const std::string& name, float now, float remembered);
  void warn(const std::string& name, float now, std::optional<float> remembered);
  void remember(const std::string& name, float level, std::optional<float> remembered);
  void raise(Notice notice) const;

  std::shared_ptr<audio_io::EndpointControl> endpoints_;
  std::shared_ptr<settings::SettingsStore> settings_;
  NoticeSink raise_notice_;
  mutable std::mutex left_alone_mutex_;
  std::set<std::string> left_alone_;  // LEFT_ALONE_DEVICES
};

}  // namespace parlavo::recording
