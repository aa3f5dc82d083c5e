// The settings record is read afresh at every use, so a read of a large,
// realistic store must stay cheap. The store here holds 5,000 personal
// dictionary entries and 100 shared dictionaries.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/support/made_up_dictionary.hpp"
#include "runtime/json.hpp"
#include "settings/defaults.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::settings {
namespace {

// The personal part adds up to 2,500 words, 2,000 replacements and 500 snippets, which makes 5,000
// entries; the 2,500 mirror pairs come on top of that. Each of the 100 shared dictionaries gets 20
// words, 10 replacements and 3 snippets, so 3,300 shared entries in all. Changing a loop bound
// changes what the figures of BM_GetSettings, BM_WriteSettings, BM_ReplyForm and
// BM_MuteMarkerWrite stand for.
AppSettings large_record() {
  auto s = get_default_settings();
  for (int i = 0; i < 2500; ++i) s.custom_words.push_back("Vocabulary" + std::to_string(i));
  for (int i = 0; i < 2000; ++i) {
    // Every third entry, starting with 0, is a learned one with its flag set: 667 of the 2,000.
    // The other 1,333 carry an import source with a file name, so both kinds of source are in the
    // record.
    s.dictionary_replacements.push_back(
        {"spoken form " + std::to_string(i), "Written Form " + std::to_string(i), i % 3 == 0,
         i % 3 == 0 ? ReplacementSource::learned() : ReplacementSource::imported("list.csv")});
  }
  for (int i = 0; i < 500; ++i) {
    s.dictionary_snippets.push_back({"snippet " + std::to_string(i), "Line one\nLine two " + std::to_string(i)});
  }
  // The pairs name the same terms as custom_words, Vocabulary0 to Vocabulary2499; the replacements
  // and snippets get no pair here.
  for (int i = 0; i < 2500; ++i) s.dictionary_sync_mirror.push_back({"word", "Vocabulary" + std::to_string(i)});
  for (int d = 0; d < 100; ++d) {
    SharedDictionary shared;
    shared.id = "dict-" + std::to_string(d);
    shared.name = "Team " + std::to_string(d);
    shared.role = d % 2 ? "owner" : "member";
    for (int i = 0; i < 20; ++i) shared.words.push_back("Term" + std::to_string(i));
    for (int i = 0; i < 10; ++i) {
      shared.replacements.push_back(
          {"say " + std::to_string(i), "Write " + std::to_string(i), false, ReplacementSource::manual()});
    }
    for (int i = 0; i < 3; ++i) shared.snippets.push_back({"block " + std::to_string(i), "Text block"});
    shared.since = "2024-05-01T10:00:00Z";
    // The mirror runs to Term29 while the words end at Term19, so ten pairs name terms the
    // dictionary does not hold. The five terms in `mine` are all among its words.
    for (int i = 0; i < 30; ++i) shared.mirror.push_back({"word", "Term" + std::to_string(i)});
    for (int i = 0; i < 5; ++i) shared.mine.push_back({"word", "Term" + std::to_string(i)});
    s.shared_dictionaries.push_back(std::move(shared));
  }
  s.last_known_input_levels = {{"USB Microphone", 71.5F}, {"Built-in Audio", 40.0F}};
  return s;
}

// Owns a fresh temporary directory and a store already filled with large_record. Benchmarks create
// it ahead of their timed loop, so filling and flushing are not measured.
struct StoreOnDisk {
  StoreOnDisk() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string rather than a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    store = std::make_unique<SettingsStore>(SettingsStoreConfig{dir, {}});
    (void)store->write_settings(large_record());
    (void)store->flush();
  }
  ~StoreOnDisk() {
    // The store has to go first: members are destroyed only after this body has run, when its
    // directory would already be deleted.
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<SettingsStore> store;
};

void BM_GetSettings(benchmark::State& state) {
  StoreOnDisk disk;
  for (auto _ : state) benchmark::DoNotOptimize(disk.store->get_settings());
}
BENCHMARK(BM_GetSettings)->Unit(benchmark::kMicrosecond);

void BM_GetSettingsDefaultStore(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    // The inner block ends the store's life before remove_all deletes the directory under it.
    SettingsStore store({dir, {}});
    // One untimed read first, so that work done only on a first read stays out of the figure.
    store.get_settings();
    for (auto _ : state) benchmark::DoNotOptimize(store.get_settings());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetSettingsDefaultStore)->Unit(benchmark::kMicrosecond);

// A store of N personal words and N shared ones: what every read costs a
// user of a large team dictionary.
// Reads a store holding N personal and N shared words with `read`.
template <class Read>
void read_with_dictionary(benchmark::State& state, Read read) {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  {
    SettingsStore store({dir, {}});
    auto record = get_default_settings();
    // An argument of N gives N personal words plus N spread over four shared dictionaries: 20,000
    // means 40,000 words, 5,000 in each shared one. With 0 the four shared dictionaries are still
    // there, but empty.
    parlavo::bench::fill_made_up_dictionary(record, static_cast<std::size_t>(state.range(0)));
    (void)store.write_settings(record);
    // The result is a temporary that dies at the end of each round, so destroying it is part of
    // the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(read(store));
  }
  std::filesystem::remove_all(dir);
}

void BM_GetSettingsWithDictionary(benchmark::State& state) {
  read_with_dictionary(state, [](SettingsStore& store) { return store.get_settings(); });
}
// The run with 0 words is the baseline; what the other two take beyond it is the cost of the
// words.
BENCHMARK(BM_GetSettingsWithDictionary)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The shared read of the dictation's steps, which copies nothing while the
// store is unchanged.
void BM_ReadSettingsWithDictionary(benchmark::State& state) {
  read_with_dictionary(state, [](SettingsStore& store) { return store.read_settings(); });
}
BENCHMARK(BM_ReadSettingsWithDictionary)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Every round writes the same record, with the entries StoreOnDisk has already stored, and the
// loop never calls flush: the figure is for write_settings alone.
void BM_WriteSettings(benchmark::State& state) {
  StoreOnDisk disk;
  const auto record = large_record();
  for (auto _ : state) benchmark::DoNotOptimize(disk.store->write_settings(record));
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMicrosecond);

void BM_ReplyForm(benchmark::State& state) {
  const auto record = large_record();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first round the buffer seldom has to grow
    // again.
    out.clear();
    record.serialize(out);
    benchmark::DoNotOptimize(out.data());
  }
  // The record never changes, so the last length stands for every round: 10 rounds of 1,000 bytes
  // count as 10,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_ReplyForm)->Unit(benchmark::kMicrosecond);

void BM_MuteMarkerWrite(benchmark::State& state) {
  StoreOnDisk disk;
  bool muted = false;
  // The flag flips each round, true first and then false, so no write repeats the value stored
  // just before it.
  for (auto _ : state)
    benchmark::DoNotOptimize(disk.store->set_pending_mute_restore(PendingMuteRestore{muted = !muted}));
}
BENCHMARK(BM_MuteMarkerWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlavo::settings
