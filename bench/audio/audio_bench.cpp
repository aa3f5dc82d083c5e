// Benchmarks of the audio capture engine: the whole capture chain against
// real time, the FFT resampler against libsoxr on the same input, and the
// voice-activity model per 30 ms frame.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_toolkit/audio/input_gain.hpp"
#include "audio_toolkit/audio/resampler.hpp"
#include "audio_toolkit/audio/visualizer.hpp"
#include "audio_toolkit/vad/silero_vad.hpp"
#include "runtime/log.hpp"
#include "runtime/resources.hpp"

namespace {

using namespace parlavo::audio_toolkit;

// Ten seconds of Debian's speech recording, repeated, at `rate` (linear
// interpolation is enough for a load that sounds like speech).
std::vector<float> speech(std::uint32_t rate, double seconds = 10.0) {
  // The file is read as bare 16-bit samples in host byte order, with no header, and treated as 16
  // kHz mono below.
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::vector<float> source;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) source.push_back(static_cast<float>(s) / 32768.0F);
  // Without the recording, one second of silence stands in; it also keeps the modulo by the source
  // size below from dividing by zero.
  if (source.empty()) source.assign(16000, 0.0F);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Position of output sample i in the 16 kHz source. At 48000, i = 4 gives t = 1.333, so k = 1
    // and f = 0.333: two thirds of source[1] plus one third of source[2].
    const double t = static_cast<double>(i) * 16000.0 / rate;
    const auto k = static_cast<std::size_t>(t);
    const double f = t - static_cast<double>(k);
    // Both neighbours wrap round, so the last source sample blends into the first when the
    // recording repeats.
    out[i] = static_cast<float>((1 - f) * source[k % source.size()] + f * source[(k + 1) % source.size()]);
  }
  return out;
}

// Returns null both when the model file is not found and when the detector can't be built, so
// callers must check before use.
std::unique_ptr<VoiceActivityDetector> detector() {
  auto path = parlavo::resolve_resource("models/silero_vad_v4.onnx");
  if (!path) return nullptr;
  auto built = build_default_detector(*path);
  return built ? std::move(*built) : nullptr;
}

// The capture loop's work per device block: level meter, resampling to
// 16 kHz frames, gain levelling and voice-activity detection.
void BM_CaptureChain(benchmark::State& state) {
  // Keeps messages below warning level from adding logging time to the measurement.
  parlavo::log::set_level(spdlog::level::warn);
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech(rate);
  auto vad = detector();
  if (!vad) {
    state.SkipWithError("the voice-activity model is missing (run scripts/setup)");
    return;
  }
  // 480 samples at 48000 and 441 at 44100.
  const std::size_t block = rate / 100;  // 10 ms packets
  for (auto _ : state) {
    // The resampler, meter and gain are rebuilt and the detector is reset, so each pass starts
    // from the same state. The detector itself is reused, which keeps loading the model out of the
    // timing.
    auto resampler = Resampler::create(rate);
    AudioVisualizer meter(rate);
    InputGain gain;
    vad->reset();
    std::size_t kept = 0;
    // Runs inside push and finish for the frames the resampler hands out. A failed or non-speech
    // answer adds nothing to the count.
    FrameHandler handler = [&](std::span<const float> frame) {
      auto answer = vad->push_frame(gain.level_frame(frame));
      if (answer && answer->is_speech()) kept += answer->samples.size();
    };
    for (std::size_t at = 0; at + block <= input.size(); at += block) {
      std::span<const float> packet(input.data() + at, block);
      benchmark::DoNotOptimize(meter.feed(packet));
      resampler->push(packet, handler);
    }
    // Must follow the last push: it hands what the resampler still holds to the handler before the
    // count is read.
    resampler->finish(handler);
    benchmark::DoNotOptimize(kept);
  }
  const double audio_seconds = static_cast<double>(input.size()) / rate;
  // The rate is multiplied by the iterations and divided by the elapsed time: 10 s of audio
  // handled in 50 ms per pass shows as 200.
  state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CaptureChain)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_FftResampler(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech(rate);
  for (auto _ : state) {
    // Created anew in each pass, as the libsoxr benchmark does, so both timings include
    // construction.
    FftResampler converter(rate, kTargetRate, kResamplerBlock);
    std::size_t produced = 0;
    // Only whole blocks are fed: of 480000 samples at 48000, 468 blocks of 1024 go in and the last
    // 768 stay out. The libsoxr loop has the same bound, so both convert the same samples.
    for (std::size_t at = 0; at + kResamplerBlock <= input.size(); at += kResamplerBlock)
      produced += converter.process(std::span<const float>(input.data() + at, kResamplerBlock)).size();
    produced += converter.flush().size();
    benchmark::DoNotOptimize(produced);
  }
  state.counters["in_samples_per_s"] =
      benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FftResampler)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// libsoxr (high quality) on the same input, fed the same 1024-sample blocks.
void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto input = speech(rate);
  std::vector<float> output(kResamplerBlock);
  // Interleaved float on both sides; with one channel this is simply a plain run of samples.
  const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const auto quality = soxr_quality_spec(SOXR_HQ, 0);
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(rate, kTargetRate, 1, &error, &io, &quality, nullptr);
    if (error) {
      state.SkipWithError(error);
      return;
    }
    std::size_t produced = 0;
    for (std::size_t at = 0; at + kResamplerBlock <= input.size(); at += kResamplerBlock) {
      std::size_t done_in = 0, done_out = 0;
      soxr_process(soxr, input.data() + at, kResamplerBlock, &done_in, output.data(), output.size(), &done_out);
      produced += done_out;
    }
    std::size_t done_out = 0;
    // A null input tells libsoxr that the signal has ended. What it still holds may not fit one
    // output buffer, so draining repeats until a call yields nothing.
    do {
      soxr_process(soxr, nullptr, 0, nullptr, output.data(), output.size(), &done_out);
      produced += done_out;
    } while (done_out > 0);
    soxr_delete(soxr);
    benchmark::DoNotOptimize(produced);
  }
  state.counters["in_samples_per_s"] =
      benchmark::Counter(static_cast<double>(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Soxr)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// One model step of the detector stack per 30 ms frame.
void BM_VadFrame(benchmark::State& state) {
  auto vad = detector();
  if (!vad) {
    state.SkipWithError("the voice-activity model is missing (run scripts/setup)");
    return;
  }
  const auto input = speech(16000);
  std::size_t at = 0;
  for (auto _ : state) {
    // Starts over when less than a frame is left: 160000 samples hold 333 frames of 480. The
    // detector is not reset here, so its state carries on across the jump.
    if (at + kFrameSamples > input.size()) at = 0;
    benchmark::DoNotOptimize(vad->push_frame(std::span<const float>(input.data() + at, kFrameSamples)));
    at += kFrameSamples;
  }
}
BENCHMARK(BM_VadFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
