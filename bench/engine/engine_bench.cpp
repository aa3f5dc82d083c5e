// Real-time factor, word error rate, load time and peak memory of both
// tiers on the five librivox recordings, through the bindings, with the
// engine's default threads (one; two for the strong tier where the process
// may use four processors).
//
//   build/bin/parlavo_engine_bench
//   build/bin/parlavo_engine_bench --benchmark_filter=Long/strong   (peak memory of one tier alone)

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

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
  static const auto opened = tc::Library::open(PARLAVO_TRANSCRIBE_LIBRARY_PATH);
  return opened ? *opened : nullptr;
}

// The process's peak resident memory so far (VmHWM), in MB.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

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
BENCHMARK_CAPTURE(BM_Long, light, std::string("tier-light"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Long, strong, std::string("tier-strong"))->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
