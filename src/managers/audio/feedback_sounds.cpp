/*
 * Turns a theme and a start or stop choice into a file path and plays that file. The start, stop
 * and test methods resolve the path and hand it to play_feedback_sound, which logs a failure
 * instead of returning it, so a dictation does not depend on its sounds. Settings are read again
 * for every sound, so a changed theme, device or volume counts from the next one.
 */
#include "managers/audio/feedback_sounds.hpp"

#include <cmath>

#include <fmt/format.h>

#include "managers/audio/logs.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {

// NaN needs its own test because std::clamp would hand it back unchanged; it plays at 0. Otherwise
// 1.7 becomes 1 and -0.2 becomes 0.
float clamp_feedback_volume(float volume) {
  if (std::isnan(volume)) return kMinFeedbackVolume;
  return std::clamp(volume, kMinFeedbackVolume, kMaxFeedbackVolume);
}

FeedbackSounds::FeedbackSounds(FeedbackEnvironment environment) : env_(std::move(environment)) {}

// The stop sound threads use this object and env_, so they must have ended before the members are
// destroyed.
FeedbackSounds::~FeedbackSounds() { stop_sounds_.stop_and_join(); }

std::optional<std::filesystem::path> FeedbackSounds::resolve_sound_path(settings::SoundTheme theme, bool stop) const {
  if (theme == settings::SoundTheme::Custom) {
    const auto& dir = env_.settings->app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / (stop ? "custom_stop.wav" : "custom_start.wav");
  }
  const auto relative = fmt::format("sounds/{}_{}.wav", settings::to_text(theme), stop ? "stop" : "start");
  auto path = env_.resource_path(relative);
  if (!path) return std::nullopt;
  return *path;
}

// A name that matches no device falls back to the system default, while a failed enumeration is
// returned as an error.
Result<audio_io::Device> FeedbackSounds::choose_output_device(const std::optional<std::string>& name) const {
  auto system_default = [this]() -> Result<audio_io::Device> {
    if (auto device = env_.host->default_output_device()) return *device;
    return fail("no output device is available");
  };
  // No stored name and the literal "Default" both mean the system's choice, so the devices are not
  // enumerated.
  if (!name || *name == "Default") {
    logs::feedback()->debug("Using default device");
    return system_default();
  }
  auto devices = env_.host->output_devices();
  if (!devices) return fail(devices.error().message());
  for (const auto& device : *devices) {
    auto device_name = device.name();
    if (!device_name) return fail(device_name.error().message());
    if (*device_name == *name) return device;
  }
  logs::feedback()->warn("Device '{}' not found, using default device", *name);
  return system_default();
}

Status FeedbackSounds::play_sound_file(const std::filesystem::path& path) const {
  // One snapshot supplies both the device and the volume, so the two belong to the same state of
  // the settings.
  const auto settings = env_.settings->get_settings();
  auto device = choose_output_device(settings.selected_output_device);
  if (!device) return std::unexpected(device.error());
  return play_file_on_device(*device, path, clamp_feedback_volume(settings.audio_feedback_volume), env_.limits);
}

void FeedbackSounds::play_feedback_sound(const std::filesystem::path& path) const {
  if (auto played = play_sound_file(path); !played)
    logs::feedback()->error("Failed to play sound '{}': {}", path.string(), played.error().message);
}

void FeedbackSounds::play_start_sound() const {
  const auto settings = env_.settings->get_settings();
  if (!settings.audio_feedback) return;
  if (auto path = resolve_sound_path(settings.sound_theme, false)) play_feedback_sound(*path);
}

void FeedbackSounds::play_stop_sound() {
  const auto settings = env_.settings->get_settings();
  if (!settings.audio_feedback) return;
  auto path = resolve_sound_path(settings.sound_theme, true);
  // The thread gets its own copy of the path because it outlives this call. Device and volume are
  // read on that thread, when playing begins.
  if (!path) return;
  // The dictation goes on without its stop sound when no thread is to be had.
  if (!stop_sounds_.spawn({}, [this, path = *path](std::stop_token) { play_feedback_sound(path); }))
    logs::feedback()->error("Failed to play sound '{}': no thread could be started for it", path->string());
}

void FeedbackSounds::play_test_sound(std::string_view sound_type) const {
  bool stop = false;
  // The match is exact, so "Start" is refused with a warning and nothing plays.
  if (sound_type == "start") {
    stop = false;
  } else if (sound_type == "stop") {
    stop = true;
  } else {
    logs::commands()->warn("Unknown sound type: {}", sound_type);
    return;
  }
  const auto settings = env_.settings->get_settings();
  if (auto path = resolve_sound_path(settings.sound_theme, stop)) play_feedback_sound(*path);
}

}  // namespace parlavo::recording
