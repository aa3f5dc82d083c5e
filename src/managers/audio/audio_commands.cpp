/*
 * Answers the front end's microphone commands without blocking the caller. Each command wraps its
 * reply in an Answer and hands its work to on_blocking_pool, where a Stage runs it and turns an
 * exception or a dropped task into an error that starts with the command's prefix. The probe goes
 * through the pool twice with a timer between, and both passes share one Answer. The closures
 * share ownership of the manager, but the probe captures the executor by reference, so the
 * executor must outlive it.
 */
#include "managers/audio/audio_commands.hpp"

#include <exception>

#include "managers/audio/device_names.hpp"
#include "runtime/executor.hpp"
#include "settings/reply_writer.hpp"

namespace parlavo::recording {
namespace {

// One answer of a command, sent at most once.
template <class T>
class Answer {
 public:
  explicit Answer(Reply<T> reply) : reply_(std::move(reply)) {}
  void send(Result<T> result) {
    // The callback is taken out under the lock and called after the lock is released, so a
    // callback that sends again does not deadlock. A second send finds an empty function and its
    // result is dropped.
    Reply<T> reply;
    {
      std::lock_guard lock(mutex_);
      reply = std::exchange(reply_, nullptr);
    }
    if (reply) reply(std::move(result));
  }

 private:
  std::mutex mutex_;
  Reply<T> reply_;
};

// A piece of a command's work that must finish: when it is dropped unrun or
// fails, the command answers "<prefix><why>".
template <class T>
class Stage {
 public:
  Stage(std::shared_ptr<Answer<T>> answer, std::string prefix) : answer_(std::move(answer)), prefix_(std::move(prefix)) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() {
    // Reached when the last holder lets go of the stage. If run was never entered, the caller
    // still hears, for example, "Probe stop failed: the task ended before it finished".
    if (answer_ && !finished_) answer_->send(fail(prefix_ + "the task ended before it finished"));
  }

  template <class Work>
  void run(Work& work) {
    // Set before the work starts, so the destructor stays silent once run was entered. If the work
    // throws after it has already answered, Answer drops the error sent below.
    finished_ = true;
    try {
      work();
    } catch (const std::exception& e) {
      answer_->send(fail(prefix_ + e.what()));
    }
  }
  const std::shared_ptr<Answer<T>>& answer() const { return answer_; }

 private:
  std::shared_ptr<Answer<T>> answer_;
  std::string prefix_;
  bool finished_ = false;
};

template <class T, class Work>
void on_blocking_pool(Executor& executor, std::shared_ptr<Answer<T>> answer, std::string prefix, Work work) {
  // A Stage cannot be copied, so the closure holds it by shared pointer. Destroying the closure
  // unrun destroys the stage, which sends the error.
  auto stage = std::make_shared<Stage<T>>(std::move(answer), std::move(prefix));
  executor.spawn_blocking([stage, work = std::move(work)]() mutable { stage->run(work); });
}

}  // namespace

std::string ActiveMicrophone::to_json() const {
  std::string out;
  settings::ObjectWriter object(out);
  settings::append_optional_string(object.member("device"), device);
  // Without a position the key is still written, with a bare null as its value.
  if (position)
    settings::append_u64(object.member("position"), *position);
  else
    object.member("position") += "null";
  settings::append_optional_string(object.member("recording_elsewhere"), recording_elsewhere);
  object.end();
  return out;
}

ActiveMicrophone active_microphone(const AudioRecordingManager& manager) {
  const auto current = manager.current_microphone();
  ActiveMicrophone active;
  active.device = current.device;
  if (current.position) active.position = static_cast<std::uint32_t>(*current.position);
  const auto stream = manager.stream_device();
  // Names are compared folded: a stream on "3- USB Mic" and a choice of "USB Mic" count as the
  // same device, so nothing is reported. The field also stays empty when either name is unknown.
  if (stream && active.device && !same_device(*stream, *active.device)) active.recording_elsewhere = stream;
  return active;
}

void run_microphone_probe(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                          Reply<MicrophoneProbe> reply) {
  auto answer = std::make_shared<Answer<MicrophoneProbe>>(std::move(reply));
  on_blocking_pool(executor, answer, "Probe start failed: ", [manager, answer, &executor] {
    // A failed begin ends the command here; no timer is set and end_probe is not called.
    if (auto begun = manager->begin_probe(); !begun) {
      answer->send(std::unexpected(begun.error()));
      return;
    }
    // Read once, so the time waited and the time handed to judge_probe are the same.
    const auto listen = manager->timings().probe_listen;
    // The listening time is a timer of the runtime: no thread waits it out.
    executor.schedule_after(listen, [manager, answer, &executor, listen] {
      on_blocking_pool(executor, answer, "Probe stop failed: ", [manager, answer, listen] {
        const auto device = manager->current_microphone().device;
        auto ended = manager->end_probe();
        // A stream the check opened for itself is closed after the warm
        // period, like one a dictation opened.
        if (manager->on_demand() && !manager->is_recording()) manager->keep_stream_warm();
        // The error is looked at only after the warm-period call, so that call does not depend on
        // end_probe having succeeded.
        if (!ended) {
          answer->send(std::unexpected(ended.error()));
          return;
        }
        // Stays empty when there is no current device, and the probe is then judged without a
        // level.
        std::optional<float> mixer;
        if (device) mixer = manager->input_levels().read_input_level(*device);
        auto probe = judge_probe(ended->samples, ended->busy, device, mixer, listen);
        if (!probe)
          answer->send(fail(std::string(error_text(probe.error()))));
        else
          answer->send(std::move(*probe));
      });
    });
  });
}

void get_microphone_input_level(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                                Reply<MicrophoneInputLevel> reply) {
  auto answer = std::make_shared<Answer<MicrophoneInputLevel>>(std::move(reply));
  on_blocking_pool(executor, answer, "Input level read failed: ", [manager, answer] {
    MicrophoneInputLevel level;
    level.device = manager->current_microphone().device;
    // Having no device is not an error when reading: the answer goes out without a device name and
    // with percent untouched.
    if (level.device) level.percent = manager->input_levels().read_input_level(*level.device);
    answer->send(std::move(level));
  });
}

void set_microphone_input_level(std::shared_ptr<AudioRecordingManager> manager, Executor& executor, float percent,
                                Reply<MicrophoneInputLevel> reply) {
  auto answer = std::make_shared<Answer<MicrophoneInputLevel>>(std::move(reply));
  on_blocking_pool(executor, answer, "Input level write failed: ", [manager, answer, percent] {
    const auto device = manager->current_microphone().device;
    // Writing needs a target, so here a missing device is an error, unlike in the read command.
    if (!device) {
      answer->send(fail("No input device available"));
      return;
    }
    auto written = manager->input_levels().write_input_level(*device, percent);
    if (!written) {
      answer->send(std::unexpected(written.error()));
      return;
    }
    // Reports the level that write_input_level returned, which need not equal the percent asked
    // for.
    answer->send(MicrophoneInputLevel{device, *written, LOW_LEVEL_PERCENT});
  });
}

void revert_microphone_level_healing(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                                     std::string device, float percent, Reply<void> reply) {
  auto answer = std::make_shared<Answer<void>>(std::move(reply));
  // The caller names the device, so the revert goes to that one even if another microphone has
  // become current since.
  on_blocking_pool(executor, answer, "Input level write failed: ", [manager, answer, device, percent] {
    answer->send(manager->input_levels().revert_healing(device, percent));
  });
}

void get_active_microphone(std::shared_ptr<AudioRecordingManager> manager, Executor& executor,
                           Reply<ActiveMicrophone> reply) {
  auto answer = std::make_shared<Answer<ActiveMicrophone>>(std::move(reply));
  on_blocking_pool(executor, answer, "Active microphone lookup failed: ",
                   [manager, answer] { answer->send(active_microphone(*manager)); });
}

void play_test_sound(std::shared_ptr<AudioRecordingManager> manager, Executor& executor, std::string sound_type,
                     Reply<void> reply) {
  auto answer = std::make_shared<Answer<void>>(std::move(reply));
  on_blocking_pool(executor, answer, "Test sound failed: ", [manager, answer, sound_type] {
    // The pool thread is held until this call returns, and only then is success sent.
    manager->feedback().play_test_sound(sound_type);
    answer->send({});
  });
}

}  // namespace parlavo::recording
