// From the stop of a dictation to the hand-off of its text, for the sample
// recording (7.1 s) on the light tier: the whole pipeline (recording
// manager, after-stop steps, recognition, history) as the simulator runs it,
// against recognising the recording alone. Each dictation plays the sample
// in real time first, so an iteration takes about eight seconds.
//
//   build/bin/parlavo_dictation_bench

#include <benchmark/benchmark.h>

#include <chrono>

#include "cmd_dictate_sim.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "tests/transcription/real_engine.hpp"

namespace {

namespace sim = parlavo::devtool::dictate_sim;

void BM_StopToHandOff(benchmark::State& state) {
  sim::SimOptions options;
  options.wav = PARLAVO_BENCH_SAMPLE;
  options.models_dir = PARLAVO_BENCH_MODELS_DIR;
  auto made = sim::DictationSim::create(options);
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  std::size_t chars = 0;
  double recognition = 0;
  for (auto _ : state) {
    auto run = (*made)->dictate();
    if (!run) {
      state.SkipWithError(run.error().message.c_str());
      return;
    }
    chars = run->delivered.size();
    recognition += std::chrono::duration<double, std::milli>(run->recognition).count();
    state.SetIterationTime(std::chrono::duration<double>(run->stop_to_handoff).count());
  }
  state.counters["chars"] = static_cast<double>(chars);
  // Of the stop → hand-off time, the recognisers' part (ms, mean).
  state.counters["recognition_ms"] = recognition / static_cast<double>(state.iterations());
}

void BM_RecognitionAlone(benchmark::State& state) {
  auto engine = parlavo::transcription::testing::make_real_engine("tier-light", PARLAVO_BENCH_MODELS_DIR,
                                                                  PARLAVO_TRANSCRIBE_LIBRARY_PATH);
  auto samples = parlavo::transcription::read_wav_samples(PARLAVO_BENCH_SAMPLE);
  if (!engine || !samples) {
    state.SkipWithError(!engine ? engine.error().message.c_str() : samples.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto output = (*engine)->manager->transcribe(*samples);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!output) {
      state.SkipWithError(output.error().message.c_str());
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_StopToHandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecognitionAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
