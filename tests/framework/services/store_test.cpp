/*
 * Checks the life of a key-value store: opening by path, delayed writing, writing at exit and
 * starting from a damaged file. Time stands still until a test advances the manual runtime, and
 * each advance is followed by run_until_idle so that work now due gets to run.
 */
#include "framework/services/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct StoreFixture {
  testing::TempDir dir;
  std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared last because it is built from the three members above; it is therefore destroyed
  // first, while the folder still exists.
  KvStoreService service{dir.path, runtime, clock};
};

TEST(KvStoreService, OneStorePerResolvedPath) {
  StoreFixture f;
  auto a = f.service.open("settings_store.json");
  // Relative and absolute spellings resolve to the same file in the service's folder and must give
  // the same store, or two of them would write over each other.
  EXPECT_EQ(f.service.open("./settings_store.json"), a);
  EXPECT_EQ(f.service.open(f.dir.path / "settings_store.json"), a);
  EXPECT_NE(f.service.open("other.json"), a);
  EXPECT_EQ(a->path(), f.dir.path / "settings_store.json");
}

TEST(KvStoreService, ChangesAreWrittenAfterTheQuietPeriodOnTheRuntimesTimers) {
  StoreFixture f;
  auto store = f.service.open("settings_store.json");
  store->set("a", 1);
  f.runtime->advance(50ms);
  f.runtime->run_until_idle();
  store->set("a", 2);  // restarts the quiet period
  // The second set came at 50 ms, so the write is due at 150 ms: nothing is written at 149 ms, and
  // the next millisecond brings a single write with the last value.
  f.runtime->advance(99ms);
  f.runtime->run_until_idle();
  EXPECT_EQ(store->write_count(), 0u);
  f.runtime->advance(1ms);
  f.runtime->run_until_idle();
  EXPECT_EQ(store->write_count(), 1u);
  const auto file = f.dir.path / "settings_store.json";
  EXPECT_EQ(json::parse(testing::read_file(file)), (json{{"a", 2}}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits, which must let the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KvStoreService, EveryStoreIsWrittenAtExit) {
  testing::TempDir dir;
  auto timers = std::make_shared<ManualRuntime>();  // never advanced: only the exit writes
  testing::AppFixture f({}, [&](AppBuilder& b) {
    b.service(std::make_shared<KvStoreService>(dir.path, timers))
        .setup([](App& app) -> std::expected<void, std::string> {
          app.service<KvStoreService>().open("settings_store.json")->set("a", 1);
          app.service<KvStoreService>().open("other.json")->set("b", 2);
          app.exit(0);
          return {};
        });
  });
  EXPECT_EQ(f.app->run(), 0);
  EXPECT_EQ(json::parse(testing::read_file(dir.path / "settings_store.json")), (json{{"a", 1}}));
  EXPECT_EQ(json::parse(testing::read_file(dir.path / "other.json")), (json{{"b", 2}}));
}

TEST(KvStoreService, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  StoreFixture f;
  const auto file = f.dir.path / "settings_store.json";
  testing::write_file(file, "{not json");
  auto store = f.service.open("settings_store.json");
  EXPECT_FALSE(store->get("a").value);
  auto aside = file;
  // The manual clock has not moved since the open, so the suffix can still be worked out here.
  aside += ".corrupt-" + std::to_string(f.clock->unix_millis());
  EXPECT_EQ(testing::read_file(aside), "{not json");
}

}  // namespace
}  // namespace parlavo::fw
