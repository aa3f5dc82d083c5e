// Latency from the end of speech to the final text, the point of live
// recognition: each librivox recording is replayed into the live feed in
// 30 ms blocks at real-time pace through the live engine stream, and the
// clock runs from the last block to the finished text; against that,
// recognising the whole recording after the stop. Word error rates of both
// are reported as counters, and for the live stream the median and the
// worst of the dictations and how many of them gave exactly the text of the
// whole recording recognised at once (words, casing, punctuation). A fixed
// calibration loop gives the machine's speed in the same run, so figures of
// different runs compare as ratios to it.
//
//   build/bin/parlavo_live_latency_bench
//   bash bench/transcription/half_speed.sh 0 build/bin/parlavo_live_latency_bench   (one processor beside a busy loop)
//   PARLAVO_BENCH_DEBUG=1 ...   (each finish: what it reused, what it decoded)
//   PARLAVO_BENCH_ENGINE_LIBRARY=PATH ...   (another build of the engine library, to compare)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/log.hpp"
#include "tests/engine/continuous_speech.hpp"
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
    // PARLAVO_BENCH_DEBUG=1 shows what each finish reused and decoded.
    if (std::getenv("PARLAVO_BENCH_DEBUG") != nullptr) parlavo::log::set_level(spdlog::level::debug);
    const char* other = std::getenv("PARLAVO_BENCH_ENGINE_LIBRARY");
    auto made = parlavo::transcription::testing::make_real_engine(
        tier, PARLAVO_BENCH_MODELS_DIR, other != nullptr ? other : PARLAVO_TRANSCRIBE_LIBRARY_PATH);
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

// A fixed amount of integer work that no compiler folds away: its time is
// the machine's speed at the moment.
void BM_Calibration(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 20'000'000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    benchmark::DoNotOptimize(x);
  }
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The recordings as dictated: whole (released after their trailing quiet of
// 0.18-0.33 s, so the speech has settled) or, with the second argument 1,
// without their last 0.3 s (released as the speech ends: the settled text,
// if any, is of an earlier pause, and the finish decodes the tail).
std::vector<std::vector<float>> dictated(bool released_at_the_end_of_speech) {
  std::vector<std::vector<float>> out;
  for (const auto& recording : corpus()) {
    auto samples = recording.samples;
    if (released_at_the_end_of_speech) samples.resize(samples.size() - std::min<std::size_t>(samples.size(), 4800));
    out.push_back(std::move(samples));
  }
  return out;
}

// One dictation: the samples replayed into a live stream in 30 ms blocks at
// the pace of speech, then the finish; what it gave and how long it took
// after the last block, in seconds.
std::pair<tr::LiveFinish, double> dictate(tr::TranscriptionManager& manager, std::span<const float> samples) {
  manager.start_stream();
  const auto begin = Clock::now();
  for (std::size_t at = 0, n = 0; at < samples.size(); at += kFrame, ++n) {
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(30) * n);
    manager.live_feed()->push_samples(samples.subspan(at, std::min(kFrame, samples.size() - at)));
  }
  const auto stop = Clock::now();
  auto finished = manager.finish_live();
  return {std::move(finished), std::chrono::duration<double>(Clock::now() - stop).count()};
}

void BM_LiveStreamAfterStop(benchmark::State& state) {
  Bench bench(tier_of(state), state);
  if (!bench.manager) return;
  const auto audio = dictated(state.range(1) == 1);
  test::WordErrors errors;
  std::size_t misses = 0;
  std::size_t exact = 0;
  std::vector<double> latencies;
  std::vector<std::string> wholes;
  for (const auto& samples : audio) {
    auto output = bench.manager->transcribe(samples);
    wholes.push_back(output ? output->text : std::string());
  }
  for (auto _ : state) {
    double seconds = 0;
    for (const auto& recording : corpus()) {
      const auto [finished, took] = dictate(*bench.manager, audio[static_cast<std::size_t>(&recording - corpus().data())]);
      seconds += took;
      latencies.push_back(took * 1000.0);
      if (const auto* live = std::get_if<tr::LiveOutcome>(&finished)) {
        errors += test::word_errors(recording.transcript, live->output.text);
        const auto& whole = wholes[static_cast<std::size_t>(&recording - corpus().data())];
        if (live->output.text == whole) {
          ++exact;
        } else {
          std::fprintf(stderr, "%s: live \"%s\", whole recording \"%s\"\n", recording.id.c_str(), live->output.text.c_str(),
                       whole.c_str());
        }
      } else {
        ++misses;
      }
      while (bench.manager->active_worker().load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(seconds / static_cast<double>(corpus().size()));
  }
  state.counters["wer"] = errors.rate();
  state.counters["no_result"] = static_cast<double>(misses);
  state.counters["median_ms"] = median_of(latencies);
  state.counters["worst_ms"] = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
  state.counters["dictations"] = static_cast<double>(latencies.size());
  state.counters["as_whole"] = static_cast<double>(exact);
}

// About 35 s of speech without a pause (tests/engine/continuous_speech.hpp),
// replayed at the pace of speech and released as it ends: the finish waits
// only for the window after the words committed during the speech. Word
// errors of the live text and of the whole recording recognised at once,
// and how many of the words they share are written otherwise (capitals,
// punctuation). The argument is the number of dictations.
void BM_ContinuousSpeechAfterStop(benchmark::State& state) {
  Bench bench("tier-light", state);
  if (!bench.manager) return;
  const auto reading = test::continuous_reading();
  const std::span<const float> samples(reading.samples);
  const auto whole = bench.manager->transcribe(reading.samples);
  const std::string whole_text = whole ? whole->text : std::string();
  std::vector<double> latencies;
  std::size_t live_errors = 0;
  std::size_t written = 0;
  std::size_t exact = 0;
  std::string last;
  for (auto _ : state) {
    for (std::int64_t dictation = 0; dictation < state.range(0); ++dictation) {
      const auto [finished, took] = dictate(*bench.manager, samples);
      latencies.push_back(took * 1000.0);
      if (const auto* live = std::get_if<tr::LiveOutcome>(&finished)) {
        const auto errors = test::word_errors(reading.transcript, live->output.text).errors;
        const auto otherwise = test::written_differences(live->output.text, whole_text);
        live_errors = std::max(live_errors, errors);
        written = std::max(written, otherwise);
        if (live->output.text == last || last.empty()) ++exact;
        last = live->output.text;
        std::fprintf(stderr, "dictation %lld: %.0f ms, %zu word errors, %zu written otherwise: \"%s\"\n",
                     static_cast<long long>(dictation), took * 1000.0, errors, otherwise, last.c_str());
      }
      while (bench.manager->active_worker().load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(median_of(latencies) / 1000.0);
  }
  std::fprintf(stderr, "whole recording: \"%s\"\n", whole_text.c_str());
  state.counters["words"] = static_cast<double>(test::normalised_words(reading.transcript).size());
  state.counters["seconds"] = static_cast<double>(samples.size()) / 16000.0;
  state.counters["live_errors_worst"] = static_cast<double>(live_errors);
  state.counters["whole_errors"] = static_cast<double>(test::word_errors(reading.transcript, whole_text).errors);
  state.counters["written_otherwise_worst"] = static_cast<double>(written);
  state.counters["same_text"] = static_cast<double>(exact);
  state.counters["median_ms"] = median_of(latencies);
  state.counters["worst_ms"] = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
  state.counters["dictations"] = static_cast<double>(latencies.size());
}

BENCHMARK(BM_Calibration)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContinuousSpeechAfterStop)->Arg(15)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRecordingAfterStop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveStreamAfterStop)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
