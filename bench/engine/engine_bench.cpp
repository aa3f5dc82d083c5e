// Real-time factor, word error rate, load time and peak memory of both
// tiers on the five librivox recordings, through the bindings, with the
// engine's default threads (one; two for the strong tier where the process
// may use four processors).
//
//   build/bin/parlavo_engine_bench
//   build/bin/parlavo_engine_bench --benchmark_filter=Long/strong   (peak memory of one tier alone)
//   build/bin/parlavo_engine_bench --benchmark_filter=ModelMemory   (what a loaded tier costs, alone)
//   PARLAVO_BENCH_ENGINE_LIBRARY=PATH ...   (another build of the engine library, to compare)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/bindings/transcribe_cpp.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace {

namespace tc = parlavo::transcribe_cpp;
namespace test = parlavo::engine_test;

std::filesystem::path model_file(const std::string& tier) {
  return std::filesystem::path(PARLAVO_BENCH_MODELS_DIR) / ("parlavo-" + tier + "-1.0.0.gguf");
}

const std::vector<test::Recording>& corpus() {
  static const auto recordings = test::librivox_recordings();
  return recordings;
}

std::shared_ptr<const tc::Library> library() {
  static const auto opened = [] {
    const char* other = std::getenv("PARLAVO_BENCH_ENGINE_LIBRARY");
    return tc::Library::open(other != nullptr ? other : PARLAVO_TRANSCRIBE_LIBRARY_PATH);
  }();
  return opened ? *opened : nullptr;
}

// A figure of /proc/self/status ("VmHWM:", the peak resident memory so
// far; "RssAnon:", the anonymous memory resident now), in MiB.
double status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return 0.0;
}
double peak_rss_mb() { return status_mib("VmHWM:"); }

std::optional<tc::Session> open_session(const std::string& tier, benchmark::State& state) {
  auto lib = library();
  if (!lib) {
    state.SkipWithError("cannot load libtranscribe.so");
    return std::nullopt;
  }
  auto model = tc::Model::load(lib, model_file(tier), tc::Backend::Cpu, 0);
  if (!model) {
    state.SkipWithError(model.error().display().c_str());
    return std::nullopt;
  }
  auto session = tc::Session::create(*model);
  if (!session) return std::nullopt;
  return std::move(*session);
}

tc::RunParams english() {
  tc::RunParams params;
  params.language = "en";
  return params;
}

// Every recording once per iteration: real-time factor (compute seconds per
// audio second) and word error rate against the transcripts.
void BM_Tier(benchmark::State& state, const std::string& tier) {
  auto session = open_session(tier, state);
  if (!session) return;
  double audio_s = 0;
  double compute_s = 0;
  test::WordErrors errors;
  for (auto _ : state) {
    for (const auto& r : corpus()) {
      const auto started = std::chrono::steady_clock::now();
      auto result = tc::run(*session, r.samples, english());
      compute_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      audio_s += static_cast<double>(r.samples.size()) / 16000.0;
      if (!result) {
        state.SkipWithError(result.error().display().c_str());
        return;
      }
      errors += test::word_errors(r.transcript, result->text);
    }
  }
  state.counters["rtf"] = compute_s / audio_s;
  state.counters["wer"] = errors.rate();
  state.counters["audio_s"] = audio_s / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_Tier, light, std::string("tier-light"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Tier, strong, std::string("tier-strong"))->Unit(benchmark::kMillisecond)->Iterations(3);

// Loading a tier: the model file read and checked, the runtime's sessions
// made from its graphs.
void BM_Load(benchmark::State& state, const std::string& tier) {
  auto lib = library();
  if (!lib) {
    state.SkipWithError("cannot load libtranscribe.so");
    return;
  }
  for (auto _ : state) {
    auto model = tc::Model::load(lib, model_file(tier), tc::Backend::Cpu, 0);
    if (!model) {
      state.SkipWithError(model.error().display().c_str());
      return;
    }
  }
}
BENCHMARK_CAPTURE(BM_Load, light, std::string("tier-light"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, strong, std::string("tier-strong"))->Unit(benchmark::kMillisecond)->Iterations(3);

// A recording of over two minutes (the five joined with one-second pauses,
// over and over) recognised whole: cut at pauses, each piece decoded.
void BM_Long(benchmark::State& state, const std::string& tier) {
  auto session = open_session(tier, state);
  if (!session) return;
  std::vector<float> audio;
  std::string transcript;
  while (audio.size() < 120 * 16000) {
    for (const auto& r : corpus()) {
      audio.insert(audio.end(), r.samples.begin(), r.samples.end());
      audio.resize(audio.size() + 16000, 0.0F);
      transcript += " " + r.transcript;
    }
  }
  test::WordErrors errors;
  for (auto _ : state) {
    auto result = tc::run(*session, audio, english());
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    errors = test::word_errors(transcript, result->text);
  }
  state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
  state.counters["wer"] = errors.rate();
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// What a loaded tier costs in anonymous memory, against its file's size:
// after the load, after the first recording recognised and after all of
// them (the runtime's working memory grows with the first runs). Run it
// alone (its filter), as the other benchmarks leave memory behind.
void BM_ModelMemory(benchmark::State& state, const std::string& tier) {
  const auto file_mib = static_cast<double>(std::filesystem::file_size(model_file(tier))) / (1024.0 * 1024.0);
  for (auto _ : state) {
    if (!library() || corpus().empty()) {
      state.SkipWithError("cannot load libtranscribe.so or the recordings");
      return;
    }
    const double before = status_mib("RssAnon:");
    auto session = open_session(tier, state);
    if (!session) return;
    const double loaded = status_mib("RssAnon:") - before;
    (void)tc::run(*session, corpus()[0].samples, english());
    const double first = status_mib("RssAnon:") - before;
    for (const auto& r : corpus()) (void)tc::run(*session, r.samples, english());
    const double all = status_mib("RssAnon:") - before;
    state.counters["file_mib"] = file_mib;
    state.counters["anon_loaded_mib"] = loaded;
    state.counters["anon_first_mib"] = first;
    state.counters["anon_all_mib"] = all;
    state.counters["x_file"] = all / file_mib;
  }
}
BENCHMARK_CAPTURE(BM_ModelMemory, light, std::string("tier-light"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ModelMemory, strong, std::string("tier-strong"))->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(BM_Long, light, std::string("tier-light"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Long, strong, std::string("tier-strong"))->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
