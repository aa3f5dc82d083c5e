#pragma once
// The start and stop sounds of a dictation: which file each is for the
// chosen theme, and playing it on the chosen output device at the chosen
// volume: the start sound on the caller's thread, the stop sound on a thread
// of its own, the test sound inside its command.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "audio_io/device.hpp"
#include "managers/audio/services.hpp"
#include "managers/audio/sound_player.hpp"
#include "managers/audio/thread_set.hpp"
#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::recording {

// The range the volume setting allows (the settings' slider runs from 0 to
// 1); a stored value outside it is brought back into it before playing.
inline constexpr float kMinFeedbackVolume = 0.0F;
inline constexpr float kMaxFeedbackVolume = 1.0F;
float clamp_feedback_volume(float volume);

struct FeedbackEnvironment {
  std::shared_ptr<audio_io::Host> host;
  std::shared_ptr<settings::SettingsStore> settings;
  ResourcePath resource_path = bundled_resource_path;
  PlaybackLimits limits;
};

class FeedbackSounds {
 public:
  explicit FeedbackSounds(FeedbackEnvironment environment);
  ~FeedbackSounds();  // waits for stop sounds still playing
  FeedbackSounds(const FeedbackSounds&) = delete;
  FeedbackSounds& operator=(const FeedbackSounds&) = delete;

  // The file of a theme's start or stop sound; none when its folder is
  // unknown. Whether the file exists is not checked.
  std::optional<std::filesystem::path> resolve_sound_path(settings::SoundTheme theme, bool stop) const;

  // Plays one file to its end on the chosen device at the chosen volume.
  Status play_sound_file(const std::filesystem::path& path) const;
  // play_sound_file with a failure logged.
  void play_feedback_sound(const std::filesystem::path& path) const;

  // When the feedback sounds are on: blocks until the start sound has ended.
  void play_start_sound() const;
  // When the feedback sounds are on: returns at once; plays on a new thread.
  void play_stop_sound();
  // The command: "start" or "stop", whether the sounds are on or not.
  void play_test_sound(std::string_view sound_type) const;

 private:
  Result<audio_io::Device> choose_output_device(const std::optional<std::string>& name) const;

  FeedbackEnvironment env_;
  ThreadSet stop_sounds_;
};

}  // namespace parlavo::recording
