// The recording manager's rows: the always-on switch, the level preview, the
// microphone check, the mixer level, the active microphone and the test
// sound. The asynchronous ones hand their blocking work to the executor in the
// managed state and answer when it replied.

#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/level_preview.hpp"
#include "managers/audio/audio_commands.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
// The value renders itself as JSON text, and parsing that text into an ordered_json keeps the
// member order it wrote. A text that does not parse throws out of the conversion. The overload
// stands in the value's own namespace because nlohmann finds to_json by argument-dependent lookup;
// the same holds for the two below.
static void to_json(nlohmann::ordered_json& out, const MicrophoneInputLevel& value) {
  out = nlohmann::ordered_json::parse(value.to_json());
}
static void to_json(nlohmann::ordered_json& out, const MicrophoneProbe& value) {
  out = nlohmann::ordered_json::parse(value.to_json());
}
static void to_json(nlohmann::ordered_json& out, const ActiveMicrophone& value) {
  out = nlohmann::ordered_json::parse(value.to_json());
}
}  // namespace parlavo::recording

PARLAVO_IPC_TYPE_NAME(parlavo::recording::MicrophoneInputLevel, "MicrophoneInputLevel");
PARLAVO_IPC_TYPE_NAME(parlavo::recording::MicrophoneProbe, "MicrophoneProbe");
PARLAVO_IPC_TYPE_NAME(parlavo::recording::ActiveMicrophone, "ActiveMicrophone");

namespace parlavo::commands {

namespace {

using recording::AudioRecordingManager;

// Starts a reply-style operation of the recording manager and waits for its
// one reply (the operation answers also when its work cannot finish).
template <class T, class Start>
Answer<T> await_reply(Start&& start) {
  // A promise can only be moved, so the shared pointer lets the callback be copied. It also keeps
  // the promise alive when set_value is still finishing on another thread while this function
  // already returns.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto replied = promise->get_future();
  // The callback may run only once, since a second set_value throws. It may also run before start
  // returns; the future then already holds the result and the wait below ends at once.
  start([promise](Result<T> result) { promise->set_value(std::move(result)); });
  // The calling thread blocks here until the reply is in, so it must not be the thread that has to
  // deliver it. The local pointer keeps the promise alive during the wait, so an operation that
  // dropped its callback uncalled would leave this waiting instead of raising a broken promise.
  auto result = replied.get();
  if (!result) return std::unexpected(result.error().message);
  // Result<void> has no value to move out, so the branch must be settled at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Runs `operation(manager, executor)` for an asynchronous row.
template <class T, class Operation>
Answer<T> with_manager(CommandContext& c, Operation&& operation) {
  // Both lookups come before the start, so a missing manager or executor ends in its error and the
  // operation never runs.
  auto manager = state_of<AudioRecordingManager>(c, "recording");
  if (!manager) return std::unexpected(manager.error());
  auto executor = state_of<Executor>(c, "executor");
  if (!executor) return std::unexpected(executor.error());
  // Capturing by reference works because await_reply calls this lambda directly and returns only
  // after the reply; until then the manager and executor handles stay in this frame.
  return await_reply<T>([&](recording::Reply<T> reply) { operation(*manager, **executor, std::move(reply)); });
}

// Gives a row without a result the Null answer of the other rows; an error passes through with its
// text unchanged.
Answer<Null> as_null(const Answer<void>& result) {
  if (!result) return std::unexpected(result.error());
  return Null{};
}

void install_stream_rows(Dispatcher& d) {
  PARLAVO_BIND(d, update_microphone_mode, [](CommandContext& c, bool always_on) -> Answer<Null> {
    // Manager and store are both looked up before the write, so when either is missing the setting
    // keeps its old value.
    auto manager = state_of<AudioRecordingManager>(c, "recording");
    if (!manager) return std::unexpected(manager.error());
    auto store = state_of<settings::SettingsStore>(c, "settings");
    if (!store) return std::unexpected(store.error());
    // The setting stays written when the stream cannot follow it.
    (void)(*store)->update_settings([&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
    // The call is not told the new mode, so it has to come after the write.
    const auto applied = (*manager)->apply_microphone_mode();
    if (!applied) return std::unexpected(applied.error().message);
    return Null{};
  });
  PARLAVO_BIND(d, start_microphone_level_preview, [](CommandContext& c) -> Answer<Null> {
    // The active flag goes up before the stream opens, so whoever reads it sees the preview as
    // running from the first audio on. A failed open takes it down again, and no preview stays
    // marked active without a stream.
    auto preview = state_of<LevelPreview>(c, "level_preview");
    if (!preview) return std::unexpected(preview.error());
    auto manager = state_of<AudioRecordingManager>(c, "recording");
    if (!manager) return std::unexpected(manager.error());
    (*preview)->active.store(true);
    const auto opened = (*manager)->start_microphone_stream();
    if (!opened) {
      (*preview)->active.store(false);
      return std::unexpected(fmt::format("Failed to open the microphone stream: {}", opened.error().message));
    }
    return Null{};
  });
  PARLAVO_BIND(d, stop_microphone_level_preview, [](CommandContext& c) -> Answer<Null> {
    // try_get is used here instead of state_of because stopping has nothing to report: without a
    // preview or a manager the row still answers Null. The flag goes down even when the stream
    // stays open below.
    if (const auto preview = c.app.state().try_get<LevelPreview>()) preview->active.store(false);
    const auto manager = c.app.state().try_get<AudioRecordingManager>();
    if (!manager) return Null{};
    // The stream stays open for the always-on microphone and a running
    // recording.
    if (!manager->settings().get_settings().always_on_microphone && !manager->is_recording()) {
      manager->stop_microphone_stream();
    }
    return Null{};
  });
}

void install_check_rows(Dispatcher& d) {
  PARLAVO_BIND(d, get_microphone_input_level, [](CommandContext& c) {
    // The lambda only starts the operation. The type named in with_manager fixes both the reply it
    // must deliver and the answer type of the row.
    return with_manager<recording::MicrophoneInputLevel>(c, [](auto manager, Executor& executor, auto reply) {
      recording::get_microphone_input_level(std::move(manager), executor, std::move(reply));
    });
  });
  PARLAVO_BIND(d, set_microphone_input_level, [](CommandContext& c, float percent) {
    return with_manager<recording::MicrophoneInputLevel>(c, [percent](auto manager, Executor& executor, auto reply) {
      recording::set_microphone_input_level(std::move(manager), executor, percent, std::move(reply));
    });
  });
  PARLAVO_BIND(d, revert_microphone_level_healing, [](CommandContext& c, std::string device, float percent) {
    // The references to device and percent stay valid because with_manager returns only after the
    // reply.
    return as_null(with_manager<void>(c, [&](auto manager, Executor& executor, auto reply) {
      recording::revert_microphone_level_healing(std::move(manager), executor, device, percent, std::move(reply));
    }));
  });
  PARLAVO_BIND(d, run_microphone_probe, [](CommandContext& c) {
    return with_manager<recording::MicrophoneProbe>(c, [](auto manager, Executor& executor, auto reply) {
      recording::run_microphone_probe(std::move(manager), executor, std::move(reply));
    });
  });
  PARLAVO_BIND(d, get_active_microphone, [](CommandContext& c) {
    return with_manager<recording::ActiveMicrophone>(c, [](auto manager, Executor& executor, auto reply) {
      recording::get_active_microphone(std::move(manager), executor, std::move(reply));
    });
  });
  PARLAVO_BIND(d, play_test_sound, [](CommandContext& c, std::string sound_type) {
    // Answers when the sound has ended; nothing to play without the manager.
    (void)with_manager<void>(c, [&](auto manager, Executor& executor, auto reply) {
      // The row returns nothing, so a failed playback looks the same to the caller as a finished
      // one.
      recording::play_test_sound(std::move(manager), executor, sound_type, std::move(reply));
    });
  });
}

}  // namespace

void install_recording_commands(Dispatcher& d) {
  install_stream_rows(d);
  install_check_rows(d);
}

}  // namespace parlavo::commands
