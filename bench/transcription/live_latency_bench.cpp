// Latency from the end of speech to the final text, the point of live
// recognition: each librivox recording is replayed into the live feed in
// 30 ms blocks at real-time pace through the live engine stream, and the
// clock runs from the last block to the finished text; against that,
// recognising the whole recording after the stop. Word error rates of both
// are reported as counters.
//
//   build/bin/parlavo_live_latency_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "tests/engine/speech_corpus.hpp"
#include "tests/transcription/real_engine.hpp"

namespace {

namespace tr = parlavo::transcription;
namespace test = parlavo::engine_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 480;  // 30 ms

const std::vector<test::Recording>& corpus() {
  static const auto recordings = test::librivox_recordings();
  return recordings;
}

// A recognition manager with one tier loaded; skips the benchmark without.
struct Bench {
  std::unique_ptr<parlavo::transcription::testing::RealEngine> engine;
  std::shared_ptr<tr::TranscriptionManager> manager;

  Bench(const std::string& tier, benchmark::State& state) {
    auto made = parlavo::transcription::testing::make_real_engine(
        tier, PARLAVO_BENCH_MODELS_DIR, PARLAVO_TRANSCRIBE_LIBRARY_PATH);
    if (!made) {
      state.SkipWithError(made.error().message.c_str());
      return;
    }
    engine = std::move(*made);
    manager = engine->manager;
  }
};

const char* tier_of(benchmark::State& state) { return state.range(0) == 0 ? "tier-light" : "tier-strong"; }

void BM_WholeRecordingAfterStop(benchmark::State& state) {
  Bench bench(tier_of(state), state);
  if (!bench.manager) return;
  test::WordErrors errors;
  for (auto _ : state) {
    double seconds = 0;
    for (const auto& recording : corpus()) {
      const auto start = Clock::now();
      auto output = bench.manager->transcribe(recording.samples);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (output) errors += test::word_errors(recording.transcript, output->text);
    }
    state.SetIterationTime(seconds / static_cast<double>(corpus().size()));
  }
  state.counters["wer"] = errors.rate();
}

void BM_LiveStreamAfterStop(benchmark::State& state) {
  Bench bench(tier_of(state), state);
  if (!bench.manager) return;
  test::WordErrors errors;
  std::size_t misses = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (const auto& recording : corpus()) {
      bench.manager->start_stream();
      const auto begin = Clock::now();
      const std::span<const float> samples(recording.samples);
      for (std::size_t at = 0, n = 0; at < samples.size(); at += kFrame, ++n) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(30) * n);
        bench.manager->live_feed()->push_samples(samples.subspan(at, std::min(kFrame, samples.size() - at)));
      }
      const auto stop = Clock::now();
      const auto finished = bench.manager->finish_live();
      seconds += std::chrono::duration<double>(Clock::now() - stop).count();
      if (const auto* live = std::get_if<tr::LiveOutcome>(&finished)) {
        errors += test::word_errors(recording.transcript, live->output.text);
      } else {
        ++misses;
      }
      while (bench.manager->active_worker().load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(seconds / static_cast<double>(corpus().size()));
  }
  state.counters["wer"] = errors.rate();
  state.counters["no_result"] = static_cast<double>(misses);
}

BENCHMARK(BM_WholeRecordingAfterStop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveStreamAfterStop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
