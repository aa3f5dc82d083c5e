#pragma once
// The bodies of the recording manager's asynchronous front-end commands.
// Each runs its blocking work on the runtime's blocking pool and answers
// through `reply` exactly once, also when that work cannot finish.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "managers/audio/input_level.hpp"
#include "managers/audio/mic_probe.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/error.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::recording {

template <class T>
using Reply = std::function<void(Result<T>)>;

// Which microphone a dictation started now would use, and the microphone the
// open stream really records from when that is another one.
struct ActiveMicrophone {
  std::optional<std::string> device;
  std::optional<std::uint32_t> position;
  std::optional<std::string> recording_elsewhere;

  bool operator==(const ActiveMicrophone&) const = default;
  std::string to_json() const;
};

ActiveMicrophone active_microphone(const AudioRecordingManager& manager);

// run_microphone_probe: listens for the check's time and judges what came.
void run_microphone_probe(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                          Reply<MicrophoneProbe> reply);

void get_microphone_input_level(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                                Reply<MicrophoneInputLevel> reply);
void set_microphone_input_level(std::shared_ptr<AudioRecordingManager> manager, Executor& executor, float percent,
                                Reply<MicrophoneInputLevel> reply);
void revert_microphone_level_healing(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                                     std::string device, float percent, Reply<void> reply);

void get_active_microphone(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                           Reply<ActiveMicrophone> reply);

// Plays the theme's "start" or "stop" sound; the answer comes when it ended.
void play_test_sound(std::shared_ptr<AudioRecordingManager> manager, Executor& executor, std::string sound_type,
                     Reply<void> reply);

}  // namespace parlavo::recording
