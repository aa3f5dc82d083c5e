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
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <span>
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

// A long recording: the five joined with one-second pauses, over and over,
// until it lasts at least `seconds`.
struct LongRecording {
  std::vector<float> samples;
  std::string transcript;
};
LongRecording long_recording(std::size_t seconds) {
  LongRecording out;
  while (out.samples.size() < seconds * 16000) {
    for (const auto& r : corpus()) {
      out.samples.insert(out.samples.end(), r.samples.begin(), r.samples.end());
      out.samples.resize(out.samples.size() + 16000, 0.0F);
      out.transcript += " " + r.transcript;
    }
  }
  return out;
}

// The long recording as a 16-bit WAV file, for a reference recogniser to
// take the same audio (bench/engine/long_vs_pocketsphinx.sh).
bool write_wav(const std::filesystem::path& path, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(samples.size());
}

// A long recording recognised whole: cut at pauses, each piece decoded.
// The argument is its least length in seconds; the real-time factor
// compares with BM_Tier's on the short recordings (the cost per second of
// audio should not grow with the length). PARLAVO_BENCH_LONG_WAV=PATH also
// writes the recording there.
void BM_Long(benchmark::State& state, const std::string& tier) {
  auto session = open_session(tier, state);
  if (!session) return;
  const auto recording = long_recording(static_cast<std::size_t>(state.range(0)));
  if (const char* path = std::getenv("PARLAVO_BENCH_LONG_WAV"); path != nullptr && !write_wav(path, recording.samples)) {
    state.SkipWithError("cannot write PARLAVO_BENCH_LONG_WAV");
    return;
  }
  test::WordErrors errors;
  double compute_s = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto result = tc::run(*session, recording.samples, english());
    compute_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    errors = test::word_errors(recording.transcript, result->text);
  }
  const double audio_s = static_cast<double>(recording.samples.size()) / 16000.0;
  state.counters["audio_s"] = audio_s;
  state.counters["rtf"] = compute_s / (audio_s * static_cast<double>(state.iterations()));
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

BENCHMARK_CAPTURE(BM_Long, light, std::string("tier-light"))->Arg(120)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Long, strong, std::string("tier-strong"))->Arg(120)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
