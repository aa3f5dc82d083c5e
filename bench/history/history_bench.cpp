// A history page of 100 entries and the statistics over 100,000 dictations,
// on a real history.db in a temporary folder.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "managers/history/history_manager.hpp"
#include "managers/history/sqlite.hpp"
#include "managers/history/startup.hpp"
#include "managers/history/stats.hpp"
#include "settings/settings_store.hpp"

namespace {

using namespace parlavo;

// Fills a database in a fresh temporary folder with `rows` entries and removes the folder at the
// end. Each benchmark builds its own before its loop, so the filling is not timed.
struct Fixture {
  explicit Fixture(int rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-history-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
    dir = ::mkdtemp(pattern.data());
    auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir, {}});
    manager = history::create_history_manager(dir, {{}, {}, settings, nullptr}).value();
    auto connection = manager->open_connection().value();
    (void)connection.exec("BEGIN");
    const std::int64_t now = std::time(nullptr);
    const char* apps[] = {"Outlook", "Slack", "Visual Studio Code", "Notepad", "Teams"};
    // Oldest first, 120 s apart: with 1000 rows the first lies 120,000 s back and the last 120 s.
    // One transaction holds all the inserts, as SQLite would otherwise commit each row on its own.
    for (int i = 0; i < rows; ++i) {
      auto sql = connection.prepare(
                               "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, "
                               "post_processed_text, app_context, duration_ms, correction_extent) "
                               "VALUES (?1, ?2, 'title', ?3, ?4, ?5, ?6, ?7)")
                     .value();
      // The remainders mix the rows: odd ones carry a post-processed text, multiples of 3 have a
      // null correction_extent, and durations run from 4000 to 4999 ms.
      sql.bind(1, fmt::format("parlavo-{}.wav", i))
          .bind(2, now - static_cast<std::int64_t>(rows - i) * 120)
          .bind(3, "so this is what i said in the meeting today about the plans for next week")
          .bind(4, i % 2 ? std::optional<std::string>("So this is what I said in the meeting today about next week's plans.")
                         : std::nullopt)
          .bind(5, std::string(apps[i % 5]))
          .bind(6, std::int64_t{4000 + i % 1000})
          .bind(7, i % 3 ? std::optional<std::string>("none") : std::nullopt);
      (void)sql.run();
    }
    (void)connection.exec("COMMIT");
  }
  ~Fixture() {
    // Members outlive the destructor's body, so the manager is let go here, before its folder is
    // deleted.
    manager.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<history::HistoryManager> manager;
};

void HistoryPage100(benchmark::State& state) {
  Fixture fixture(1000);
  for (auto _ : state) {
    auto page = fixture.manager->get_page(std::nullopt, 100);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(HistoryPage100)->Unit(benchmark::kMillisecond);

// The zone is set before the fixture exists and replaces the machine's own, so local-time work
// does not vary between machines.
void DictationStats100k(benchmark::State& state) {
  ::setenv("TZ", "Europe/Berlin", 1);
  Fixture fixture(100000);
  for (auto _ : state) {
    auto stats = fixture.manager->dictation_stats();
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(DictationStats100k)->Unit(benchmark::kMillisecond);

}  // namespace
