// The command lookup over every name and over near-misses, and a slider's
// run of volume changes through the whole dispatcher on a large settings
// store (main-thread time per call).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/type_registry.hpp"
#include "ipc_types/lookup.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace parlavo;

void BM_LookupEveryName(benchmark::State& state) {
  std::vector<std::string> names;
  // The names are copied into strings before timing, so the loop measures the lookups alone.
  for (const auto& row : ipc::kCommands) names.emplace_back(row.name);
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(ipc::find_command(name));
  }
  // One iteration looks up the whole table, so counting the names makes the reported rate one per
  // lookup.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_LookupEveryName);

void BM_LookupNearMisses(benchmark::State& state) {
  std::vector<std::string> misses;
  for (const auto& row : ipc::kCommands) {
    std::string name(row.name);
    // Each command gives two misses that differ only at the very end, so a comparison can't reject
    // them on their first letters. "abc" yields "abcs" and "abC": flipping bit 0x20 changes the
    // case of an ASCII letter.
    misses.push_back(name + "s");
    name.back() = static_cast<char>(name.back() ^ 0x20);
    misses.push_back(name);
  }
  for (auto _ : state) {
    for (const auto& miss : misses) benchmark::DoNotOptimize(ipc::find_command(miss));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(misses.size()));
}
BENCHMARK(BM_LookupNearMisses);

// A store grown large by a long dictionary, as a heavy user's would be.
void write_large_store(const std::filesystem::path& dir) {
  // This store lives only within the function: the record is written and flushed before it is
  // destroyed, so the benchmark can open another store on the same directory.
  settings::SettingsStoreConfig config;
  config.data_dir = dir;
  settings::SettingsStore store(std::move(config));
  auto record = store.get_settings();
  for (int i = 0; i < 5000; ++i) record.custom_words.push_back("word" + std::to_string(i));
  (void)store.write_settings(record);
  (void)store.flush();
}

void BM_VolumeSliderCalls(benchmark::State& state) {
  fw::testing::TempDir dir;
  // Must come before the fixture, whose own store is opened on this directory.
  write_large_store(dir.path);
  auto registry = commands::build_type_registry();
  fw::testing::AppFixture f(registry.command_handler(), [&](fw::AppBuilder& b) {
    settings::SettingsStoreConfig config;
    config.data_dir = dir.path;
    b.manage(std::make_shared<settings::SettingsStore>(std::move(config)));
  });
  commands::mount_event_names(*f.app);
  auto page = f.host->page("main");
  int step = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      // The step runs on across iterations, so the volume goes 0.00, 0.01 up to 0.99 and back to
      // 0.00. Neighbouring calls thus never send the same value.
      auto call = page.invoke("change_audio_feedback_volume_setting", {{"volume", (step++ % 100) / 100.0}});
      // The host is pumped after each call and before its outcome is read, so the calls are
      // handled one at a time rather than piling up.
      f.host->pump();
      if (!call.outcome()) state.SkipWithError("no answer");
    }
  }
  // Each iteration makes 100 calls, so the item rate is per call while the reported time is per
  // hundred.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_VolumeSliderCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
