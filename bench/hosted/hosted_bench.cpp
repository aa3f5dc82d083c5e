// The hosted clients over the loopback fake service: end of speech → final
// text for the five librivox recordings, by the live stream (the blocks go
// as they would while speaking; the clock starts at `finish`) and by the
// upload after the stop; and the polish watch on two texts of 4000 words.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "fake_service.hpp"
#include "hosted/polish_watch.hpp"
#include "hosted/stream_client.hpp"
#include "hosted/transcribe_client.hpp"
#include "pipeline/word_lists.hpp"
#include "tests/engine/speech_corpus.hpp"
#include "tools/parlavo-devtool/memory_account.hpp"

namespace {

using namespace parlavo;

struct Hosted {
  Hosted() {
    fake_service::Config config;
    config.data_dir = std::filesystem::temp_directory_path() / "parlavo-hosted-bench";
    config.stand_in_models = false;
    config.model = std::filesystem::path(PARLAVO_BENCH_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";
    service = std::move(*fake_service::FakeService::start(config));
    context.account = *devtool::memory_account(service->base(), service->seed_refresh_token(), executor);
    context.settings = [] {
      settings::AppSettings settings;
      settings.recognition_mode = settings::RecognitionMode::Hosted;
      return settings;
    };
    context.lexicons = std::make_shared<pipeline::LexiconStore>();
    context.executor = &executor;
    recordings = engine_test::librivox_recordings();
  }
  Executor executor;
  std::unique_ptr<fake_service::FakeService> service;
  hosted::ServiceContext context;
  std::vector<engine_test::Recording> recordings;
};

Hosted& hosted_service() {
  static Hosted instance;
  return instance;
}

void report_wer(benchmark::State& state, std::size_t errors, std::size_t words) {
  state.counters["wer"] = words == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(words);
}

void BM_StreamFinalAfterStop(benchmark::State& state) {
  auto& h = hosted_service();
  hosted::stream_client::StreamClient client(h.context);
  std::size_t errors = 0, words = 0;
  for (auto _ : state) {
    for (const auto& recording : h.recordings) {
      state.PauseTiming();
      auto feed = std::make_shared<transcription::LiveFeed>();
      client.start(feed, std::nullopt);
      for (std::size_t at = 0; at < recording.samples.size(); at += 480) {
        const auto count = std::min<std::size_t>(480, recording.samples.size() - at);
        feed->push_samples(std::span<const float>(recording.samples.data() + at, count));
      }
      // While speaking, the blocks are out before the stop: wait until the
      // fake has read them all.
      const std::size_t blocks = (recording.samples.size() + 479) / 480;
      while (true) {
        auto journal = h.service->journal();
        std::size_t read = 0;
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
          if (!it->websocket) continue;
          for (const auto& frame : it->frames) read += frame.from_client && frame.type == "binary";
          break;
        }
        if (read >= blocks) break;
        std::this_thread::yield();
      }
      state.ResumeTiming();
      auto final = client.finish();
      state.PauseTiming();
      auto counted = engine_test::word_errors(recording.transcript, final ? final->text : "");
      errors += counted.errors;
      words += counted.reference;
      state.ResumeTiming();
    }
  }
  report_wer(state, errors, words);
}
BENCHMARK(BM_StreamFinalAfterStop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UploadAfterStop(benchmark::State& state) {
  auto& h = hosted_service();
  std::size_t errors = 0, words = 0;
  for (auto _ : state) {
    for (const auto& recording : h.recordings) {
      auto outcome = hosted::transcribe_client::transcribe(h.context, recording.samples, std::nullopt);
      state.PauseTiming();
      auto* recognised = std::get_if<hosted::transcribe_client::Recognised>(&outcome);
      auto counted = engine_test::word_errors(recording.transcript, recognised ? recognised->result.text : "");
      errors += counted.errors;
      words += counted.reference;
      state.ResumeTiming();
    }
  }
  report_wer(state, errors, words);
}
BENCHMARK(BM_UploadAfterStop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The client's own share of an upload: the form built and sent, against a
// scripted answer, so no recognition runs.
void BM_UploadClientShare(benchmark::State& state) {
  auto& h = hosted_service();
  fake_service::Rule rule;
  rule.method = "POST";
  rule.path = "/v1/transcribe";
  rule.mode = fake_service::Rule::Mode::Sticky;
  rule.action.status = 200;
  rule.action.body = R"({"text":"he was not an ill disposed young man"})";
  h.service->load(rule);
  const auto& samples = h.recordings.front().samples;
  for (auto _ : state) benchmark::DoNotOptimize(hosted::transcribe_client::transcribe(h.context, samples, std::nullopt));
  h.service->reset();
}
BENCHMARK(BM_UploadClientShare)->Unit(benchmark::kMillisecond);

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ten minutes of speech pushed into the stream as fast as the feed takes
// it: with the fake reading along, and with the upgrade held so that every
// block queues until the 300 s cut (after it, blocks are discarded). Peak
// resident memory of the process after each.
void BM_TenMinuteStream(benchmark::State& state) {
  auto& h = hosted_service();
  const bool stalled = state.range(0) == 1;
  if (stalled) {
    fake_service::Rule rule;
    rule.method = "GET";
    rule.path = "/v1/transcribe-stream";
    rule.action.hold = "stall";
    h.service->load(rule);
  }
  const std::vector<float> block(480, 0.01f);
  for (auto _ : state) {
    hosted::stream_client::StreamClient client(h.context, {std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
    auto feed = std::make_shared<transcription::LiveFeed>();
    client.start(feed, std::nullopt);
    for (int i = 0; i < 20'000; ++i) feed->push_samples(block);  // 600 s
    client.abandon();
  }
  if (stalled) h.service->release("stall");
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}
BENCHMARK(BM_TenMinuteStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PolishWatch4000(benchmark::State& state) {
  std::string raw, cleaned;
  for (int i = 0; i < 4000; ++i) {
    raw += "wort" + std::to_string(i % 997) + " ";
    cleaned += (i % 7 == 0 ? "neu" : "wort") + std::to_string(i % 991) + " ";
  }
  for (auto _ : state) benchmark::DoNotOptimize(hosted::polish_watch::assess(raw, cleaned, {}));
}
BENCHMARK(BM_PolishWatch4000)->Unit(benchmark::kMillisecond);

}  // namespace
