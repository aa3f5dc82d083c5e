// From the stop of a dictation to the hand-off of its text, for the sample
// recording (7.1 s) on the light tier: the whole pipeline (recording
// manager, after-stop steps, recognition, history) as the simulator runs it,
// against recognising the recording alone. Each dictation plays the sample
// in real time first, so an iteration takes about eight seconds.
// StopToHandOffWithDictionary/N stores N personal words and N words in four
// shared dictionaries (a fifth of them the personal ones again) first;
// /0 is the empty dictionary of the same run.
//
//   build/bin/parlavo_dictation_bench
//   build/bin/parlavo_dictation_bench --benchmark_filter=WithDictionary
//     --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
//   (one command line)

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "cmd_dictate_sim.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "bench/support/made_up_dictionary.hpp"
#include "settings/app_settings.hpp"
#include "tests/transcription/real_engine.hpp"

namespace {

namespace sim = parlavo::devtool::dictate_sim;

void stop_to_hand_off(benchmark::State& state, std::size_t dictionary_words) {
  sim::SimOptions options;
  options.wav = PARLAVO_BENCH_SAMPLE;
  options.models_dir = PARLAVO_BENCH_MODELS_DIR;
  if (dictionary_words > 0)
    options.configure = [dictionary_words](parlavo::settings::AppSettings& s) { parlavo::bench::fill_made_up_dictionary(s, dictionary_words); };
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

void BM_StopToHandOff(benchmark::State& state) { stop_to_hand_off(state, 0); }

void BM_StopToHandOffWithDictionary(benchmark::State& state) {
  stop_to_hand_off(state, static_cast<std::size_t>(state.range(0)));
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
BENCHMARK(BM_StopToHandOffWithDictionary)
    ->Arg(0)
    ->Arg(20'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_RecognitionAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
