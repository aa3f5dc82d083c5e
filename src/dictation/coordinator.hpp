#pragma once
// The transcription coordinator: one thread that owns the dictation state
// machine. It turns presses and releases of the two dictation bindings into
// the actions' start and stop (toggle, push-to-talk with a release grace,
// hands-free latch by a quick double tap, debounce of key chatter) and keeps
// the dictation stage, so a second dictation cannot begin while the first is
// still being processed. Sending never blocks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "dictation/action.hpp"
#include "runtime/clock.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::dictation {

struct CoordinatorInput {
  std::string binding_id;
  std::string hotkey_string;
  bool pressed = false;
  bool push_to_talk = false;
  bool hands_free_double_tap = false;
  // When the key moved. An action's start runs on the coordinator's thread
  // and can take a while; the keys that moved meanwhile wait in the channel
  // and are judged by their own times, not by when they are read.
  std::optional<Clock::SteadyTime> sent_at;
};
struct CoordinatorCancel {};
struct ProcessingFinished {};
// Answered once every message sent before it, and every deadline already
// due, has been handled.
struct CoordinatorSync {
  std::shared_ptr<std::promise<void>> done;
};
using CoordinatorCommand = std::variant<CoordinatorInput, CoordinatorCancel, ProcessingFinished, CoordinatorSync>;

namespace coordinator_timing {
inline constexpr std::chrono::milliseconds kDebounce{30};
inline constexpr std::chrono::milliseconds kReleaseGrace{50};
inline constexpr std::chrono::milliseconds kTap{300};
inline constexpr std::chrono::milliseconds kSecondTapWindow{350};
}  // namespace coordinator_timing

struct CoordinatorDeps {
  std::shared_ptr<const ActionMap> actions;
  // Whether the recording manager has a recording running.
  std::function<bool()> is_recording;
  std::shared_ptr<Clock> clock = make_system_clock();
  // Run on the coordinator thread after an action threw: releases what the
  // failed dictation held (the cancel routine) and puts overlay and tray back
  // to idle.
  std::function<void()> recover_after_failure;
};

class CoordinatorChannel;

class TranscriptionCoordinator {
 public:
  // Starts the coordinator thread.
  explicit TranscriptionCoordinator(CoordinatorDeps deps);
  // Closes the channel and waits for the thread to end.
  ~TranscriptionCoordinator();
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  void send_input(std::string_view binding_id, std::string_view hotkey_string, bool pressed, bool push_to_talk,
                  bool hands_free_double_tap);
  void send_cancel();
  void send_processing_finished();

  // Makes the thread look at the clock again (an injected clock moved).
  void wake();
  // Returns once everything sent so far and every due deadline is handled;
  // false when the thread has ended.
  bool sync();

 private:
  void send(CoordinatorCommand command);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<CoordinatorChannel> channel_;
  NamedThread thread_;
};

}  // namespace parlavo::dictation
