#pragma once
// The bridge of the recorder's speech frames to the one live recognition
// worker of a dictation (and to a hosted stream consumer), the worker's
// messages, and what a finished worker hands back.

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio_toolkit/audio/channel.hpp"
#include "pipeline/recognition_outcome.hpp"

namespace parlavo::transcription {

// A worker's text for the dictation.
struct LiveReply {
  std::string text;
  std::optional<std::string> language;

  bool operator==(const LiveReply&) const = default;
};
// One answer to a finalize: a reply, or nothing ("no result").
using ReplySender = audio_toolkit::Sender<std::optional<LiveReply>>;
using SampleSender = audio_toolkit::Sender<std::vector<float>>;

struct WorkerMsg {
  struct Samples {
    std::vector<float> samples;  // 16 kHz mono
  };
  struct SilentFrame {
    std::uint64_t samples = 0;
  };
  struct Finalize {
    ReplySender reply;
    std::chrono::steady_clock::time_point requested_at;
  };
  struct Cancel {};

  std::variant<Samples, SilentFrame, Finalize, Cancel> body;
};
// Messages travel boxed: moving them through the queue stays cheap.
using WorkerSender = audio_toolkit::Sender<std::unique_ptr<WorkerMsg>>;
using WorkerReceiver = audio_toolkit::Receiver<std::unique_ptr<WorkerMsg>>;

// False when the worker is gone (the message is dropped).
bool send_message(const WorkerSender& sender, WorkerMsg message);
// Blocks for the worker's next message; null once every sender is gone.
std::unique_ptr<WorkerMsg> next_message(WorkerReceiver& receiver);

struct LiveFeed {
  std::atomic<bool> active{false};
  std::atomic<bool> wants_silence{false};
  std::atomic<bool> finalizing{false};
  std::atomic<bool> hosted_active{false};

  std::mutex worker_mutex;
  std::optional<WorkerSender> worker_sender;
  std::mutex hosted_mutex;
  std::optional<SampleSender> hosted_sender;

  // Called on the recorder's thread; never block on the consumers.
  void push_samples(std::span<const float> block);
  void push_silence(std::uint64_t samples);
  // Detaches the worker: clears `active` and `wants_silence`, takes the sender out.
  std::optional<WorkerSender> take_sender();
  // Detaches the worker and forgets a finalize.
  void deactivate();
  // Attaches a hosted stream consumer in place of any earlier one.
  void attach_hosted(SampleSender sender);
  void detach_hosted();
};

// How a dictation's live worker ended when its text was asked for.
struct NoLiveResult {};
struct LiveTimedOut {
  std::string message;
};
struct LiveOutcome {
  pipeline::TranscriptionOutput output;
};
using LiveFinish = std::variant<NoLiveResult, LiveTimedOut, LiveOutcome>;

// Drains a worker's channel after it gave up: discards speech, answers a
// finalize with "no result", and returns at a cancel or when it closes.
void answer_pending_finalize(WorkerReceiver& receiver);

}  // namespace parlavo::transcription
