/*
 * Turns blocks of device-rate samples into recordings and probes, steered by commands. Each turn
 * receives at most one block, applies the queued commands and then processes the block, so a Start
 * catches the block in hand and a Stop can consume it. The resampler's frames go to route_frame,
 * or straight to record_frame while stopping, and process_frame decides what is kept. Outside a
 * recording the latest frames are held as pre-roll and replayed into the next one.
 */
#include "audio_toolkit/audio/capture_loop.hpp"

#include <deque>
#include <optional>
#include <vector>

#include "audio_toolkit/audio/duration_text.hpp"
#include "audio_toolkit/audio/input_gain.hpp"
#include "audio_toolkit/audio/log_targets.hpp"
#include "audio_toolkit/audio/resampler.hpp"
#include "audio_toolkit/audio/visualizer.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kPreRollFrames = 10;
// How much older than the probe's beginning a block may start and still be
// probed: the live packets' own length and the server's delay.
constexpr std::chrono::milliseconds kBacklogTolerance{30};

std::string since(SteadyClock::time_point start) {
  return compact_duration(std::max(SteadyClock::now() - start, SteadyClock::duration::zero()));
}

class CaptureLoop {
 public:
  CaptureLoop(CaptureLoopInputs inputs, Resampler resampler)
      : in_(std::move(inputs)),
        resampler_(std::move(resampler)),
        meter_(in_.device_rate),
        watchdog_(in_.device_rate, in_.callbacks.signal) {
    // Both handlers capture this, so the object must stay where it was constructed.
    route_ = [this](std::span<const float> frame) { route_frame(frame); };
    record_ = [this](std::span<const float> frame) { record_frame(frame); };
  }

  void run() {
    while (turn()) {
    }
  }

 private:
  // One turn: a block (or nothing), then every queued command, then the block.
  bool turn() {
    // The deadline keeps commands and the pace check running on a silent stream: a timeout leaves
    // block empty and the turn goes on.
    auto message = in_.samples.recv_until(SteadyClock::now() + in_.timings.receive_deadline);
    if (!message && message.error == RecvError::Disconnected) return false;
    if (in_.stop->load()) {
      in_.end_of_stream_request->store(true);
      return false;
    }
    std::optional<Samples> block;
    if (message && !message.value->is_end_of_stream()) block = std::move(std::get<Samples>(message.value->value));

    while (auto command = in_.commands.try_recv()) {
      if (!handle(*command.value, block)) return false;
    }
    update_pace();
    if (block) {
      skip_backlog_of_probe(*block);
      process_block(*block);
    }
    return true;
  }

  // A probe begun on a relaxed stream: the long packet that comes first holds
  // audio from before the probe, which goes to the pre-roll only. The probe
  // takes the first block that is not mostly older than its beginning.
  void skip_backlog_of_probe(const Samples& block) {
    skipping_backlog_ = false;
    if (!probe_since_) return;
    const auto heard_for = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(static_cast<double>(block.size()) / in_.device_rate));
    // The block is taken to end now. A 200 ms block arriving 50 ms into the probe began 150 ms
    // before it, past the 30 ms tolerance, and is skipped; a 20 ms block arriving at 70 ms began
    // 50 ms into the probe and ends the skipping.
    skipping_backlog_ = SteadyClock::now() - heard_for < *probe_since_ - kBacklogTolerance;
    if (!skipping_backlog_) probe_since_.reset();
  }

  // False when the loop is to end.
  bool handle(Cmd& command, std::optional<Samples>& block) {
    return std::visit(
        [&](auto& cmd) -> bool {
          using T = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<T, Cmd::Start>) {
            start(cmd);
          } else if constexpr (std::is_same_v<T, Cmd::Stop>) {
            stop(cmd, block);
          } else if constexpr (std::is_same_v<T, Cmd::ProbeBegin>) {
            probe_begin();
          } else if constexpr (std::is_same_v<T, Cmd::ProbeEnd>) {
            probing_ = false;
            probe_since_.reset();
            // A probe cut short by a Start answers with what it had gathered and probe_busy_ true;
            // the exchanges clear both for the next probe.
            cmd.reply.send(ProbeReply{std::exchange(probe_buffer_, {}), std::exchange(probe_busy_, false)});
          } else {
            in_.end_of_stream_request->store(true);
            return false;
          }
          return true;
        },
        command.value);
  }

  // A stream opens live; it is relaxed only after a spell with nobody
  // listening, so the steps of one dictation never change it.
  void update_pace() {
    if (!in_.pace) return;
    if (recording_ || probing_ || (in_.live_demand && in_.live_demand())) {
      idle_since_.reset();
      if (live_) return;
      live_ = true;
      in_.pace(true);
      recorder_log()->debug("capture stream delivers short packets again");
      return;
    }
    if (!live_) return;
    const auto now = SteadyClock::now();
    // The first turn without a listener starts the clock, and a listener clears it, so relax_after
    // measures unbroken idleness.
    if (!idle_since_) idle_since_ = now;
    if (now - *idle_since_ < in_.timings.relax_after) return;
    live_ = false;
    in_.pace(false);
    recorder_log()->debug("capture stream relaxed to long packets while nobody listens");
  }

  void process_block(const Samples& block) {
    const double audio_ms = static_cast<double>(block.size()) * 1000.0 / in_.device_rate;
    if (!first_chunk_seen_) {
      first_chunk_seen_ = true;
      recorder_log()->debug("first audio chunk arrived {} after stream start ({:.1f}ms of audio)",
                            since(in_.stream_start), audio_ms);
    }
    if (auto levels = meter_.feed(block); levels && in_.callbacks.levels && *in_.callbacks.levels)
      (*in_.callbacks.levels)(std::move(*levels));
    if (recording_) watchdog_.observe(block);
    resampler_.push(block, route_);
    if (recording_ && first_captured_) {
      recorder_log()->debug("first captured chunk ({:.1f}ms of audio) processed {} after Cmd::Start", audio_ms,
                            since(*first_captured_));
      first_captured_.reset();
    }
  }

  void route_frame(std::span<const float> frame) {
    if (recording_) {
      record_frame(frame);
      return;
    }
    // A probe uses the detector whatever vad_mode_ says, with no gain and no callback. Its frames
    // still join the pre-roll, so a Start that follows can replay them.
    if (probing_ && !skipping_backlog_) process_frame(frame, true, nullptr, probe_buffer_, nullptr);
    std::vector<float> copy;
    // Once full, the oldest frame's vector is taken out and refilled, which reuses its storage.
    if (pre_roll_.size() == kPreRollFrames) {
      copy = std::move(pre_roll_.front());
      pre_roll_.pop_front();
    }
    copy.assign(frame.begin(), frame.end());
    pre_roll_.push_back(std::move(copy));
  }

  void record_frame(std::span<const float> frame) {
    process_frame(frame, vad_mode_ != 0, in_.callbacks.samples.get(), recording_buffer_, &gain_);
  }

  // The one path by which a 16 kHz frame becomes recorded or probed audio.
  void process_frame(std::span<const float> frame, bool detect, const SampleCallback* callback, Samples& destination,
                     InputGain* gain) {
    std::span<const float> levelled = gain ? gain->level_frame(frame) : frame;
    auto keep = [&](std::span<const float> kept) {
      destination.insert(destination.end(), kept.begin(), kept.end());
      if (callback && *callback) (*callback)(FrameVerdict::samples(kept));
    };
    if (!detect || !in_.detector) {
      keep(levelled);
      return;
    }
    // Held until the function returns, so the sample callback runs under this mutex and must not
    // wait for a thread that needs it.
    std::lock_guard lock(in_.detector->mutex);
    auto answer = in_.detector->detector->push_frame(levelled);
    if (!answer) {
      keep(levelled);  // a detector failure counts as speech
    } else if (answer->is_speech()) {
      keep(answer->samples);
    } else if (callback && *callback) {
      (*callback)(FrameVerdict::silent(levelled.size()));
    }
  }

  void start(const Cmd::Start& cmd) {
    recorder_log()->debug("Cmd::Start processed {} after send; capture begins with the in-flight chunk",
                          since(cmd.sent));
    first_captured_ = SteadyClock::now();
    in_.end_of_stream_request->store(false);
    vad_mode_ = cmd.vad_mode;
    recording_buffer_.clear();
    recording_ = true;
    if (probing_) {
      probing_ = false;
      probe_busy_ = true;
    }
    probe_since_.reset();
    meter_.clear_pending();
    watchdog_.revive();
    // Waiting pre-roll and the next block are one continuous signal, so the resampler keeps its
    // state across the join. With no pre-roll, what it holds from earlier audio is discarded.
    if (pre_roll_.empty()) resampler_.reset();
    gain_.reset();
    // Has to happen before the replay below, whose frames are the first the detector sees of this
    // recording.
    if (vad_mode_ != 0 && in_.detector) {
      std::lock_guard lock(in_.detector->mutex);
      in_.detector->detector->set_hangover(vad_mode_ == 2 ? in_.long_hangover : in_.short_hangover);
      in_.detector->detector->reset();
    }
    watchdog_.clear();
    if (pre_roll_.empty()) return;
    std::size_t replayed = 0;
    // The pre-roll was stored without gain or detection, so it takes the full recording path,
    // ahead of the block that turn still holds.
    for (const auto& frame : pre_roll_) {
      record_frame(frame);
      replayed += frame.size();
    }
    pre_roll_.clear();
    recorder_log()->debug("pre-roll: prepended {:.1f}ms captured before Cmd::Start",
                          static_cast<double>(replayed) * 1000.0 / kTargetRate);
  }

  void stop(Cmd::Stop& cmd, std::optional<Samples>& block) {
    recording_ = false;
    in_.end_of_stream_request->store(true);
    watchdog_.revive();
    if (block) {
      // This block was received before what is still queued, so it goes in ahead of drain; the
      // reset keeps turn from processing it again. With recording_ already false, route_ would
      // send these frames to the pre-roll, hence record_.
      resampler_.push(*block, record_);
      block.reset();
    }
    drain();
    // Flushes the resampler after the last block and before the buffer is sent, so its tail is
    // part of the reply.
    resampler_.finish(record_);
    gain_.log_summary();
    cmd.reply.send(std::exchange(recording_buffer_, {}));
    pre_roll_.clear();
    in_.end_of_stream_request->store(false);
    watchdog_.clear();
    cmd.reply = {};
  }

  // Takes what the stream still delivers up to its end-of-stream marker.
  void drain() {
    while (true) {
      // The limit applies to each receive and not to the whole drain. On failure the recording is
      // still sent with what has arrived.
      auto message = in_.samples.recv_for(in_.timings.drain_limit);
      if (!message) {
        recorder_log()->warn("Timed out waiting for EndOfStream from audio callback");
        return;
      }
      if (message.value->is_end_of_stream()) return;
      resampler_.push(std::get<Samples>(message.value->value), record_);
    }
  }

  void probe_begin() {
    probe_buffer_.clear();
    probe_busy_ = false;
    // A running recording is left alone: the matching ProbeEnd gets an empty buffer and
    // probe_busy_ true, unless another probe begins first.
    if (recording_) {
      probe_busy_ = true;
      return;
    }
    probing_ = true;
    if (!live_) probe_since_ = SteadyClock::now();
    if (in_.detector) {
      std::lock_guard lock(in_.detector->mutex);
      in_.detector->detector->set_hangover(in_.short_hangover);
      in_.detector->detector->reset();
    }
  }

  // Declared first because meter_ and watchdog_ are initialised from it.
  CaptureLoopInputs in_;
  Resampler resampler_;
  AudioVisualizer meter_;
  SilenceWatchdog watchdog_;
  InputGain gain_;
  FrameHandler route_;
  FrameHandler record_;
  bool recording_ = false;
  // 0 keeps all frames without detection, 2 selects the long hangover, other values the short one.
  std::uint8_t vad_mode_ = 1;
  Samples recording_buffer_;
  bool probing_ = false;
  Samples probe_buffer_;
  bool probe_busy_ = false;
  std::deque<std::vector<float>> pre_roll_;
  bool first_chunk_seen_ = false;
  std::optional<SteadyClock::time_point> first_captured_;
  bool live_ = true;
  std::optional<SteadyClock::time_point> idle_since_;
  std::optional<SteadyClock::time_point> probe_since_;  // a probe begun while relaxed, until its backlog passed
  bool skipping_backlog_ = false;
};

}  // namespace

// Blocks the calling thread until the loop ends. If no resampler can be made for the device rate,
// it returns without reading a block or answering a command.
void run_capture_loop(CaptureLoopInputs inputs) {
  auto resampler = Resampler::create(inputs.device_rate);
  if (!resampler) return;
  CaptureLoop loop(std::move(inputs), std::move(*resampler));
  loop.run();
}

}  // namespace parlavo::audio_toolkit
