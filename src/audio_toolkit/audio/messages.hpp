#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio_toolkit/audio/channel.hpp"

namespace parlavo::audio_toolkit {

// 16 kHz mono samples of a recording or a probe.
using Samples = std::vector<float>;

// The reply of a probe: what the detector kept, and whether a recording ran
// while the probe was open.
struct ProbeReply {
  Samples samples;
  bool busy = false;
};

// A command of the recorder handle to its worker; the variant's index is the
// command's tag.
struct Cmd {
  struct Start {
    std::uint8_t vad_mode = 1;  // 0 every frame, 1 short hangover, 2 long hangover
    std::chrono::steady_clock::time_point sent;
  };
  struct Stop {
    Sender<Samples> reply;
  };
  struct ProbeBegin {};
  struct ProbeEnd {
    Sender<ProbeReply> reply;
  };
  struct Shutdown {};

  std::variant<Start, Stop, ProbeBegin, ProbeEnd, Shutdown> value;
};

// The data callback's message to the worker: one mono block at the device's
// rate (possibly empty), or the end of the stream that a Stop asked for.
struct AudioChunk {
  struct EndOfStream {};
  std::variant<Samples, EndOfStream> value;

  bool is_end_of_stream() const { return std::holds_alternative<EndOfStream>(value); }
};

// What the sample callback receives for one recorded frame: a block of kept
// samples, or a silence marker with the sample count of a withheld frame.
struct FrameVerdict {
  std::span<const float> kept;
  std::size_t silence = 0;

  bool is_silence() const { return kept.empty() && silence > 0; }
  static FrameVerdict samples(std::span<const float> block) { return {block, 0}; }
  static FrameVerdict silent(std::size_t count) { return {{}, count}; }
};

using SampleCallback = std::function<void(const FrameVerdict&)>;
using LevelCallback = std::function<void(std::vector<float>)>;
using SignalCallback = std::function<void(bool alive)>;

// The recorder's callbacks, each optional and shared with every worker.
struct RecorderCallbacks {
  std::shared_ptr<const SampleCallback> samples;
  std::shared_ptr<const LevelCallback> levels;
  std::shared_ptr<const SignalCallback> signal;
};

}  // namespace parlavo::audio_toolkit
