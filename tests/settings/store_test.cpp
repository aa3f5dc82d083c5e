/*
 * Exercises the settings store and runtime::KvStore through real files. The fixture's manual
 * scheduler and clock let a test decide when a deferred write happens. A change is visible from
 * get_settings at once, reaches the disk after a quiet period without further writes, and is
 * written earlier by the mute marker, a flush or destruction. Unreadable files are moved aside,
 * and the next write starts a fresh one. Later tests cover locking between threads, real timers,
 * the nesting limit, version checks and a process killed while writing.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <thread>

#include "runtime/executor.hpp"
#include "runtime/kv_store.hpp"
#include "runtime/log.hpp"
#include "runtime/stored_json.hpp"
#include "settings/write_lock.hpp"
#include "store_fixture.hpp"

namespace parlavo::settings {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_text;
using testing::SettingsStoreTest;
using testing::write_text;

AppSettings with_theme(Theme theme) {
  auto s = get_default_settings();
  s.theme = theme;
  return s;
}

// With a 100 ms period, writes at 0, 60 and 110 ms each restart the wait, so at 209 ms, 99 ms
// after the last one, nothing has been saved. The next write at 209 ms is saved at 309 ms, which
// makes two file writes in total, counting the one for the defaults.
TEST_F(SettingsStoreTest, WritesWithinTheQuietPeriodBecomeOneFileWrite) {
  store().get_settings();  // first start: the defaults are stored
  pass_quiet_period();
  ASSERT_EQ(store().file_writes(), 1U);

  ASSERT_TRUE(store().write_settings(with_theme(Theme::Dark)));
  scheduler_.advance(60ms);
  ASSERT_TRUE(store().write_settings(with_theme(Theme::System)));
  scheduler_.advance(50ms);
  ASSERT_TRUE(store().write_settings(with_theme(Theme::Light)));  // postpones the write again
  scheduler_.advance(99ms);
  EXPECT_EQ(store().file_writes(), 1U);
  EXPECT_EQ(stored_settings()["theme"], "light");  // still the defaults on disk
  ASSERT_TRUE(store().write_settings(with_theme(Theme::Dark)));
  pass_quiet_period();
  EXPECT_EQ(store().file_writes(), 2U);
  EXPECT_EQ(stored_settings()["theme"], "dark");
  EXPECT_EQ(store().get_settings().theme, Theme::Dark);
}

// Destroying the store must write what is still waiting, or a change made just before exit would
// be lost. The file's mode must come out as 0600.
TEST_F(SettingsStoreTest, ExitWritesAPendingChange) {
  ASSERT_TRUE(store().write_settings(with_theme(Theme::System)));
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  store_.reset();  // the end of the process
  EXPECT_EQ(stored_settings()["theme"], "system");
  EXPECT_EQ(std::filesystem::status(store_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The running store works from its copy in memory and does not pick up the edited file. Writing
// the same record a second time still causes a save, which replaces the one foreign key with the
// full 80 fields.
TEST_F(SettingsStoreTest, ChangesByOtherProgramsWhileRunningAreOverwritten) {
  ASSERT_TRUE(store().write_settings(with_theme(Theme::Dark)));
  pass_quiet_period();
  write_store_file(json{{"theme", "system"}});
  ASSERT_TRUE(store().write_settings(with_theme(Theme::Dark)));
  pass_quiet_period();
  EXPECT_EQ(stored_settings()["theme"], "dark");
  EXPECT_EQ(stored_settings().size(), 80U);
}

// The marker skips the quiet period. Its save carries the pending theme change along, since both
// belong to the same record, and leaves nothing for the timer to write.
TEST_F(SettingsStoreTest, MuteMarkerReachesTheDiskAtOnce) {
  ASSERT_TRUE(store().write_settings(with_theme(Theme::Dark)));  // still waiting for its quiet period
  ASSERT_TRUE(store().set_pending_mute_restore(PendingMuteRestore{}));
  EXPECT_EQ(stored_settings()["pending_mute_restore"].dump(), R"({"previous_muted":null})");
  EXPECT_EQ(stored_settings()["theme"], "dark");

  ASSERT_TRUE(store().set_pending_mute_restore(PendingMuteRestore{false}));
  EXPECT_EQ(stored_settings()["pending_mute_restore"].dump(), R"({"previous_muted":false})");
  ASSERT_TRUE(store().set_pending_mute_restore(std::nullopt));
  EXPECT_TRUE(stored_settings()["pending_mute_restore"].is_null());
  const auto writes = store().file_writes();
  pass_quiet_period();  // the immediate saves cancelled the deferred one
  EXPECT_EQ(store().file_writes(), writes);
}

TEST_F(SettingsStoreTest, FailedWritesAreReported) {
  // A data directory below a regular file cannot be created, so saving fails while reading still
  // gives the defaults.
  write_text(temp_.path() / "file", "x");
  SettingsStore blocked({temp_.path() / "file" / "data", scheduler_.schedule(), clock_});
  EXPECT_EQ(blocked.get_settings(), get_default_settings());
  const auto marker = blocked.set_pending_mute_restore(PendingMuteRestore{true});
  ASSERT_FALSE(marker);
  EXPECT_NE(log_.warnings().back().find("Failed to flush the mute marker to disk: "), std::string::npos);
  EXPECT_FALSE(blocked.flush());

  // Here even the data directory is unknown. Reading falls back to the defaults, both kinds of
  // write fail, and each call logs one warning of its own.
  SettingsStore nowhere({fail("no home"), scheduler_.schedule(), clock_});
  log_.clear();
  EXPECT_EQ(nowhere.get_settings(), get_default_settings());
  EXPECT_FALSE(nowhere.write_settings(get_default_settings()));
  EXPECT_FALSE(nowhere.set_pending_mute_restore(std::nullopt));
  EXPECT_EQ(log_.warnings(), (std::vector<std::string>{
                                 "Failed to initialize the settings store (no home); using defaults for this read",
                                 "Failed to initialize the settings store (no home); the change was not saved",
                                 "Failed to open the settings store for the mute marker: no home",
                             }));
}

TEST_F(SettingsStoreTest, RefusesFloatsThatAreNotFinite) {
  auto s = get_default_settings();
  s.last_known_input_levels["mic"] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(store().write_settings(s));
  // The NaN is replaced by a valid number so that the infinity alone causes the second refusal.
  // The last check then shows that a refused record leaves nothing behind, not even its valid
  // fields.
  s.last_known_input_levels["mic"] = 40.0F;
  s.word_correction_threshold = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(store().write_settings(s));
  EXPECT_FALSE(store().get_settings().last_known_input_levels.contains("mic"));
}

// A value nested `depth` arrays deep.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(SettingsStoreTest, UnreadableFileIsKeptBeforeAnythingOverwritesIt) {
  const std::string cases[] = {
      R"({"settings":{"theme":"dark",)",      // truncated
      R"({"settings":{"theme":dark}})",       // syntax error
      "{\"settings\":{\"theme\":\"\xff\"}}",  // invalid UTF-8
      R"({"settings":{"word_correction_threshold":1e400}})",
      R"([{"settings":{}}])",  // not an object
      // Nested deeper than copying and writing a value can recurse: inside
      // the record (salvaged field by field) and beside it (written back).
      R"({"settings":{"theme":)" + nested_arrays(100'000) + "}}",
      R"({"settings":{},"other":)" + nested_arrays(100'000) + "}",
  };
  for (const auto& original : cases) {
    start_with_file(original);
    EXPECT_EQ(store().get_settings(), get_default_settings());
    // The copy is named after the store's clock, which this test does not advance, so the name can
    // be worked out here. start_with_file empties the directory for each case, so copies do not
    // collide.
    const auto copy = store_file().string() + ".corrupt-" + std::to_string(clock_->unix_millis());
    ASSERT_TRUE(std::filesystem::exists(copy)) << original.substr(0, 80);
    EXPECT_EQ(read_text(copy), original);
    ASSERT_EQ(log_.warnings().size(), 1U);
    EXPECT_NE(log_.warnings()[0].find("kept it as " + copy), std::string::npos);
    pass_quiet_period();
    EXPECT_EQ(stored_settings().size(), 80U);
    EXPECT_EQ(read_text(copy), original);
  }
}

// A store that is no regular file, or not JSON at all, is an unreadable
// store: moved aside unread (a symlink as the link itself), a warning with
// the true cause, the defaults, and the next save writes a fresh file.
TEST_F(SettingsStoreTest, AStoreThatIsNoRegularFileIsMovedAsideUnread) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string cause;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "it is not a regular file (a device)"},
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file (a FIFO)"},
      {"folder",
       [](const auto& p) {
         std::filesystem::create_directories(p);
         write_text(p / "inside", "kept");
       },
       "it is not a regular file (a folder)"},
      {"bytes that are no JSON", [](const auto& p) { write_text(p, "\x7f" + std::string(4 << 20, '\xff')); },
       "it is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old store goes first because its destructor can still write to the path being prepared.
    store_.reset();
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    c.make(store_file());
    // symlink_status looks at the link itself, so the comparison after the move shows that a link
    // was moved as a link.
    const auto kind = std::filesystem::symlink_status(store_file()).type();
    log_.clear();
    store_ = make_store();
    EXPECT_EQ(store().get_settings(), get_default_settings());
    const auto aside = store_file().string() + ".corrupt-" + std::to_string(clock_->unix_millis());
    EXPECT_EQ(std::filesystem::symlink_status(aside).type(), kind);
    ASSERT_EQ(log_.warnings().size(), 1U);
    EXPECT_EQ(log_.warnings()[0], "The settings store " + store_file().string() + " could not be read because " +
                                      c.cause + "; kept it as " + aside + " and started empty");
    pass_quiet_period();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(store_file())));
    EXPECT_EQ(stored_settings().size(), 80U);
    clock_->advance(std::chrono::milliseconds(1));
  }
}

// Past its bound a store file is refused by its size, before a byte is read.
TEST(SettingsKvStoreBound, AFileOverTheBoundIsMovedAside) {
  testing::TempDir temp;
  const auto path = temp.path() / "store.json";
  write_text(path, R"({"settings":{"theme":"dark"}})");
  testing::LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  // The final 16 is the size limit in bytes. The file holds 29, so it is refused whole, and
  // "settings" has no value although the text is valid JSON.
  auto store = runtime::KvStore::open({path, 100ms, {}, clock, log::get("parlavo_app_lib::settings"), 16});
  EXPECT_FALSE(store->get("settings").value);
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt-" + std::to_string(clock->unix_millis())));
  ASSERT_EQ(log.warnings().size(), 1U);
  EXPECT_NE(log.warnings()[0].find("because it is larger than 16 bytes (29 bytes)"), std::string::npos)
      << log.warnings()[0];
}

// Eight threads add 25 each, so the default 60 must end at 260; a lost update would give less.
// Other threads wait for the lock, but a call from the thread that already holds it fails, as the
// nested update and the held guard below show.
TEST_F(SettingsStoreTest, ReadModifyWriteHoldsTheLockAndLosesNoUpdate) {
  store().get_settings();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(store().update_settings([](AppSettings& s) { ++s.paste_delay_ms; }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store().get_settings().paste_delay_ms, 60U + 200U);

  // Not re-entrant: a nested update fails instead of deadlocking.
  Status inner;
  ASSERT_TRUE(store().update_settings([&](AppSettings&) { inner = store().update_settings([](AppSettings&) {}); }));
  EXPECT_FALSE(inner);
  std::lock_guard held(SETTINGS_WRITE_LOCK);
  EXPECT_FALSE(store().set_pending_mute_restore(std::nullopt));
}

TEST(SettingsRuntimeTimers, QuietPeriodRunsOnTheExecutor) {
  testing::TempDir temp;
  Executor executor(Executor::Config{1, 1});
  // The store is declared last so that it is destroyed first, while the executor behind its timers
  // and the directory it writes to still exist.
  SettingsStore store({temp.path(), runtime::schedule_on(executor), make_system_clock(), std::chrono::milliseconds(5)});
  ASSERT_TRUE(store.write_settings(with_theme(Theme::Dark)));
  // Real time passes here, so the loop polls up to 400 times at 5 ms, about two seconds, instead
  // of relying on one fixed wait.
  for (int i = 0; i < 400 && store.file_writes() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(store.file_writes(), 1U);
}

// Objects and arrays both count as levels: 255 arrays inside one object reach the limit of 256 and
// pass, while 256 inside an object make 257 and are refused.
TEST(SettingsStoredJson, NestingPastTheLimitIsRefused) {
  const std::size_t limit = runtime::MAX_STORED_JSON_DEPTH;
  const std::string deep = "nested more than 256 levels deep";
  const struct {
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {nested_arrays(limit), std::nullopt},
      {nested_arrays(limit + 1), deep},
      {R"({"a":)" + nested_arrays(limit - 1) + "}", std::nullopt},
      {R"({"a":)" + nested_arrays(limit) + "}", deep},
      {R"({"a":[1,{"b":2}]})", std::nullopt},
      {R"({"a":)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto parsed = runtime::parse_stored_json(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error().message, *c.error);
    } else {
      ASSERT_TRUE(parsed) << c.text.substr(0, 40);
      EXPECT_EQ(parsed->dump(), c.text);
    }
  }
}

// A key that was not set has version 0, so expecting 0 creates it. The set in between moves the
// version past the one in first, so the second compare fails and leaves the value 2 in place.
TEST(SettingsKvStoreCompareAndSet, RefusesWhenTheKeyChanged) {
  testing::TempDir temp;
  auto store = runtime::KvStore::open({temp.path() / "s.json",
                              std::chrono::milliseconds(100),
                              {},
                              std::make_shared<ManualClock>(),
                              log::get("parlavo_app_lib::settings")});
  EXPECT_EQ(store->get("k").version, 0U);
  const auto first = store->compare_and_set("k", 1, 0);
  ASSERT_TRUE(first);
  store->set("k", 2);
  EXPECT_FALSE(store->compare_and_set("k", 3, *first));
  EXPECT_EQ(*store->get("k").value, 2);
}

// A process killed at any moment of a write leaves a file that reads.
TEST_F(SettingsStoreTest, KillDuringWritesNeverLeavesATornFile) {
  // The long word list makes a write take longer, which raises the chance that the kill lands
  // inside one. The flush below puts a complete file in place before the first round.
  auto big = get_default_settings();
  for (int i = 0; i < 3000; ++i) big.custom_words.push_back("word number " + std::to_string(i));
  store().get_settings();
  ASSERT_TRUE(store().flush());
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child loops until it is killed, so it does not return into the test framework or run
    // destructors. Each marker call forces a disk write that includes the changed paste_delay_ms.
    if (child == 0) {
      for (std::uint64_t i = 0;; ++i) {
        big.paste_delay_ms = i;
        (void)store().write_settings(big);
        (void)store().set_pending_mute_restore(PendingMuteRestore{i % 2 == 0});
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    // Waiting for the child ensures it is gone before the file is read; whichever write was
    // interrupted, the file must hold a complete record.
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto text = read_text(store_file());
    ASSERT_TRUE(json::accept(text)) << "round " << round;
    EXPECT_TRUE(AppSettings::from_json_value(json::parse(text)["settings"]));
  }
}

}  // namespace
}  // namespace parlavo::settings
