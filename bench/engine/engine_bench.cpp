// Real-time factor and word error rate of both tiers on the five librivox
// recordings, and the cost of the binding layer (dlopen'ed engine, records,
// owned copies, sentence building) over calling pocketsphinx directly with
// the same decoder settings on the same audio.
//
//   build/bin/parlavo_engine_bench

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "engine/bindings/transcribe_cpp.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/engine_session.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "tests/engine/speech_corpus.hpp"

namespace {

namespace tc = parlavo::transcribe_cpp;
namespace test = parlavo::engine_test;
namespace format = parlavo::gguf::model_format;

std::filesystem::path model_file(const std::string& tier) {
  return std::filesystem::path(PARLAVO_BENCH_MODELS_DIR) / ("parlavo-" + tier + "-1.0.0.gguf");
}

const std::vector<test::Recording>& corpus() {
  static const auto recordings = test::librivox_recordings();
  return recordings;
}

std::shared_ptr<const tc::Library> library() {
  static const auto opened = [] {
    ::setenv("TRANSCRIBE_CACHE_DIR", PARLAVO_BENCH_ENGINE_CACHE, 1);
    return tc::Library::open(PARLAVO_TRANSCRIBE_LIBRARY_PATH);
  }();
  return opened ? *opened : nullptr;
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

// pocketsphinx on its own, set up exactly as the engine sets it up from the
// light tier's model file.
class DirectDecoder {
 public:
  explicit DirectDecoder(const parlavo::transcribe_engine::ModelPackage& package) {
    std::vector<std::string> args{"-hmm",  (package.unpacked / format::kAcousticModelDir).string(),
                                  "-dict", (package.unpacked / format::kDictionaryFile).string(),
                                  "-lm",   (package.unpacked / format::kLanguageModelFile).string(),
                                  "-remove_silence", "no"};
    for (const auto& [name, value] : package.decoder_options) {
      args.push_back(name);
      args.push_back(value);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    decoder_ = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);
  }
  ~DirectDecoder() {
    if (decoder_) ps_free(decoder_);
  }
  bool ok() const { return decoder_ != nullptr; }

  std::string decode(const std::vector<std::int16_t>& pcm) {
    ps_start_utt(decoder_);
    ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    const char* hypothesis = ps_get_hyp(decoder_, nullptr);
    return hypothesis ? hypothesis : "";
  }

 private:
  ps_decoder_t* decoder_ = nullptr;
};

const test::Recording& longest() {
  const test::Recording* best = &corpus().front();
  for (const auto& r : corpus())
    if (r.samples.size() > best->samples.size()) best = &r;
  return *best;
}

// Each iteration decodes the longest recording once directly and once
// through the bindings, taking turns at going first. pocketsphinx gets the
// very samples the engine hands it (16-bit, with the engine's dither), so the
// difference is what the engine's wrapping and the bindings cost. The figure
// is the median of the iterations' ratios, which a busy machine disturbs
// least.
void BM_BindingOverhead(benchmark::State& state) {
  auto package = parlavo::transcribe_engine::open_package(model_file("tier-light"), PARLAVO_BENCH_ENGINE_CACHE);
  if (!package) {
    state.SkipWithError(package.error().message.c_str());
    return;
  }
  DirectDecoder direct(*package);
  auto session = open_session("tier-light", state);
  if (!direct.ok() || !session) {
    state.SkipWithError("cannot set up both decoders");
    return;
  }
  const auto& r = longest();
  parlavo::transcribe_engine::Dither dither;
  std::vector<std::int16_t> pcm(r.samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(r.samples[i] * 32767.0F + dither.next()));
  auto timed = [](auto&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::vector<double> ratios;
  double direct_s = 0;
  double bound_s = 0;
  for (auto _ : state) {
    double d = 0;
    double b = 0;
    auto decode_direct = [&] { d = timed([&] { benchmark::DoNotOptimize(direct.decode(pcm)); }); };
    auto decode_bound = [&] { b = timed([&] { benchmark::DoNotOptimize(tc::run(*session, r.samples, english())); }); };
    if (ratios.size() % 2 == 0) {
      decode_direct();
      decode_bound();
    } else {
      decode_bound();
      decode_direct();
    }
    ratios.push_back(b / d);
    direct_s += d;
    bound_s += b;
  }
  std::sort(ratios.begin(), ratios.end());
  const auto n = static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct_s / n * 1000.0;
  state.counters["bindings_ms"] = bound_s / n * 1000.0;
  state.counters["overhead_pct"] = (ratios[ratios.size() / 2] - 1.0) * 100.0;
}
BENCHMARK(BM_BindingOverhead)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
