#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio_toolkit/audio/channel.hpp"
#include "audio_toolkit/audio/messages.hpp"
#include "audio_toolkit/vad/voice_activity_detector.hpp"

namespace parlavo::audio_toolkit {

struct CaptureLoopTimings {
  std::chrono::milliseconds receive_deadline{200};  // longest wait for a block in one turn
  std::chrono::milliseconds drain_limit{2000};      // longest wait per message while a Stop drains
  std::chrono::milliseconds relax_after{2000};      // idle time before the stream is relaxed
};

inline constexpr unsigned kShortHangover = 15;
inline constexpr unsigned kLongHangover = 55;

// What the worker hands the capture loop.
struct CaptureLoopInputs {
  std::uint32_t device_rate = 0;
  std::shared_ptr<SharedDetector> detector;  // may be empty
  unsigned short_hangover = kShortHangover;
  unsigned long_hangover = kLongHangover;
  Receiver<AudioChunk> samples;
  Receiver<Cmd> commands;
  RecorderCallbacks callbacks;
  std::shared_ptr<std::atomic<bool>> end_of_stream_request;
  std::chrono::steady_clock::time_point stream_start;
  std::shared_ptr<std::atomic<bool>> stop;
  CaptureLoopTimings timings;
  // Told whether anyone hears the audio as it comes (a recording, a probe or
  // `live_demand`): true at once when that begins, false once nobody has for
  // `relax_after`. The stream then delivers in short or in long packets.
  std::function<void(bool live)> pace;
  std::function<bool()> live_demand;  // a listener outside the loop (the level preview); may be empty
};

// The body of the recorder worker once its stream plays: turns device blocks
// into 16 kHz frames, records, probes and keeps a 300 ms pre-roll while idle,
// until the stop flag, a Shutdown or the loss of the sample channel.
void run_capture_loop(CaptureLoopInputs inputs);

}  // namespace parlavo::audio_toolkit
