#pragma once
// Which microphone the capture stream runs on: the user's priority list
// resolved against the connected input devices, with a one-entry cache and a
// short memory of a list of which nothing was connected.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_io/device.hpp"

namespace parlavo::settings {
struct AppSettings;
}

namespace parlavo::recording {

// One input device as the microphone commands report it.
struct AudioDevice {
  std::string index;  // position in the enumeration, in decimal
  std::string name;   // "Unknown" when the name cannot be read
  bool is_default = false;

  bool operator==(const AudioDevice&) const = default;
};

// [{"index":"0","name":"…","is_default":true},…]
std::string to_json(const std::vector<AudioDevice>& devices);

struct InputDeviceEntry {
  AudioDevice info;
  audio_io::Device device;
};

// Why the stream does not run on what the first list entry names.
enum class DeviceFallback { OtherChoice, SystemDefault };

struct ResolvedDevice {
  std::optional<std::pair<std::string, DeviceFallback>> fallback;  // (first entry, kind)
  std::optional<audio_io::Device> device;                           // none: the system default input
};

struct CurrentMicrophone {
  std::optional<std::size_t> position;  // the deciding list entry
  std::optional<std::string> device;    // the device a dictation would use now

  bool operator==(const CurrentMicrophone&) const = default;
};

// The list to resolve: microphone_priority as stored.
std::vector<std::string> microphone_priority_list(const settings::AppSettings& settings);

class DeviceResolver {
 public:
  DeviceResolver(std::shared_ptr<audio_io::Host> host, std::chrono::milliseconds absent_window);

  std::expected<std::vector<InputDeviceEntry>, audio_io::AudioError> list_input_devices() const;

  // The device the capture stream opens on, with the reason logged.
  ResolvedDevice resolve_capture_device(const settings::AppSettings& settings);
  void invalidate_device_cache();

  // Against a fresh enumeration, without cache and without log lines.
  CurrentMicrophone current_microphone(const settings::AppSettings& settings) const;

  const std::shared_ptr<audio_io::Host>& host() const { return host_; }

 private:
  std::optional<ResolvedDevice> from_cache(const std::string& top, std::size_t entries);
  std::optional<ResolvedDevice> from_recent_absence(const std::string& key, const std::string& top);

  std::shared_ptr<audio_io::Host> host_;
  std::chrono::milliseconds absent_window_;
  std::mutex cache_mutex_;
  std::optional<std::pair<std::string, audio_io::Device>> device_cache_;
  std::mutex absent_mutex_;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> absent_since_;
};

}  // namespace parlavo::recording
