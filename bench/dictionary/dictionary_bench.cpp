// The dictionary sync at size: applying an answer of N new entries to lists
// of N entries (should grow linearly), and a whole personal round against
// the loopback fake service with N entries sent and N entries answered.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "dictionary/personal_round.hpp"
#include "dictionary/protocol.hpp"
#include "fake_service.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"
#include "tools/parlavo-devtool/memory_account.hpp"

namespace {

using namespace parlavo;

// Returns prefix plus index, so words("a", 3) gives a0, a1, a2. Lists made with different prefixes
// share no entry, which is what lets the callers count on exactly n additions.
std::vector<std::string> words(const char* prefix, std::int64_t n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

void BM_ApplyAnswer(benchmark::State& state) {
  const auto n = state.range(0);
  std::vector<dictionary::WireAnswer> answer;
  for (auto& word : words("b", n)) answer.push_back({"word", word, std::nullopt, std::nullopt, false, false});
  for (auto _ : state) {
    // apply_answer works on these lists themselves, so they are rebuilt for each iteration with
    // the clock stopped. Reusing them would measure entries that are already there from the second
    // iteration on.
    state.PauseTiming();
    auto local = words("a", n);
    std::vector<settings::SpokenReplacement> replacements;
    std::vector<settings::TextSnippet> snippets;
    state.ResumeTiming();
    auto counts = dictionary::apply_answer({local, replacements, snippets}, answer);
    benchmark::DoNotOptimize(counts);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ApplyAnswer)->Arg(1000)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN);

settings::SettingsStoreConfig store_in(const std::filesystem::path& dir) {
  settings::SettingsStoreConfig config;
  config.data_dir = dir;
  return config;
}

// Puts the store in the state of a device that has never synced: the given words, sync switched
// on, and neither a since mark nor a mirror of an earlier round.
void fill(settings::SettingsStore& store, std::vector<std::string> list) {
  (void)store.update_settings([&](settings::AppSettings& s) {
    s.custom_words = std::move(list);
    s.dictionary_sync_enabled = true;
    s.dictionary_sync_since.reset();
    s.dictionary_sync_mirror.clear();
  });
}

void BM_PersonalRound(benchmark::State& state) {
  const auto n = state.range(0);
  const auto dir = std::filesystem::temp_directory_path() / ("parlavo-dictionary-bench-" + std::to_string(n));
  // The directory name depends on n alone, so what an interrupted run left behind would otherwise
  // be opened again as the data of these stores.
  std::filesystem::remove_all(dir);
  fake_service::Config config;
  config.data_dir = dir / "service";
  config.stand_in_models = false;
  auto service = std::move(*fake_service::FakeService::start(config));
  Executor executor;
  auto account = *devtool::memory_account(service->base(), service->seed_refresh_token(), executor);
  settings::SettingsStore other(store_in(dir / "other"));
  // A second device brings its n "b" words to the service first, so that the measured device has
  // something to receive.
  fill(other, words("b", n));
  if (!dictionary::run_round(other, *account)) state.SkipWithError("the other device's round failed");
  settings::SettingsStore device(store_in(dir / "device"));
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing the sync state along with the list makes every iteration a first round again: n "a"
    // words go out and the n "b" words come back. Without it a later round would have nothing new
    // to add.
    fill(device, words("a", n));
    state.ResumeTiming();
    auto outcome = dictionary::run_round(device, *account);
    if (!outcome || outcome->added != static_cast<std::uint32_t>(n)) state.SkipWithError("the round did not add N");
  }
  service->stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PersonalRound)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
