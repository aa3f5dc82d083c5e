// The recognition manager on the fake engine: loads and their events, the
// back-end choice, the loading guard, unloads and the idle watcher.

#include <future>
#include <thread>

#include "tests/support/thread_switches.hpp"
#include "tests/transcription/support.hpp"

namespace parlavo::transcription::testing {
namespace {

using settings::ModelUnloadTimeout;
using settings::TranscribeAcceleratorSetting;
using ::testing::ElementsAre;

// Compares the whole message as well as logger and level, so a changed word or number in an
// expected line makes the test fail.
bool logged(const parlavo::testing::LogCapture& log, spdlog::level::level_enum level, std::string_view text) {
  for (const auto& line : log.lines()) {
    if (line.logger == kLogTarget && line.level == level && line.message == text) return true;
  }
  return false;
}

TEST_F(ManagerTest, LoadSendsStartedThenCompletedAndFillsTheSlot) {
  parlavo::testing::LogCapture log;
  // Capabilities come from the engine, so they are known only after a load, and only for the model
  // that was loaded.
  EXPECT_FALSE(manager().capabilities_known("tier-light"));
  ASSERT_TRUE(manager().load_model("tier-light"));
  EXPECT_TRUE(manager().capabilities_known("tier-light"));
  EXPECT_FALSE(manager().capabilities_known("tier-strong"));
  // The match is exact and ordered: no further event may come before, between or after these two.
  EXPECT_THAT(events_.states(), ElementsAre(state("loading_started", "tier-light"),
                                            state("loading_completed", "tier-light", models_->get_model_info("tier-light")->name)));
  EXPECT_EQ(manager().get_current_model(), "tier-light");
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().bound_backend(), "cpu");
  const auto loads = trace("transcribe_model_load_file");
  ASSERT_EQ(loads.size(), 1U);
  EXPECT_EQ(loads[0]["path"], (models_dir() / kLightFile).string());
  // The engine's capabilities replace the catalogue's start values.
  EXPECT_THAT(models_->get_model_info("tier-light")->supported_languages, ElementsAre("en", "de"));
  EXPECT_TRUE(logged(log, spdlog::level::info,
                     "Loaded whisper model 'tier-light' (requested Auto, gpu_device 0, bound backend 'cpu', "
                     "supports_streaming=true, supports_translate=true, supports_language_detect=true)"));
}

TEST_F(ManagerTest, LoadFailuresGiveTheirTextsAndEvents) {
  struct Case {
    const char* name;
    // Runs once the light model is loaded, so that each failure meets a filled slot.
    std::function<void()> arrange;
    std::string model_id;
    // Start of the expected message; the engine's own text may follow it.
    std::string error;
    // True if a "loading_failed" event follows "loading_started"; otherwise the start is the only
    // event.
    bool loading_failed;
    // Whether the light model is still loaded and current after the failure.
    bool keeps_previous;
  };
  // The first three cases fail on the catalogue or the files, before the old engine is given up.
  // When the engine itself refuses the file the slot is already empty, so the light model is gone
  // too.
  const std::vector<Case> cases = {
      {"unknown id", [] {}, "tier-medium", "Model not found: tier-medium", false, true},
      {"not downloaded", [this] { fs::remove(models_dir() / kStrongFile); models_->update_download_status(); },
       "tier-strong", "Model not downloaded", true, true},
      {"partial file beside it",
       [this] { std::ofstream(models_dir() / (std::string(kStrongFile) + ".partial")) << "x"; },
       "tier-strong", "Complete model file not found: tier-strong", false, true},
      {"engine refuses the file",
       [this] { write_script({{"models", {{kStrongFile, {{"status", 4}}}}}}); },
       "tier-strong", "Failed to load whisper model tier-strong: model load failed: load ", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the case before changed: the script, the partial file and the model file,
    // then the download status read from them. The light model is loaded last, so `arrange` has a
    // clean start to break.
    write_script(json::object());
    fs::remove(models_dir() / (std::string(kStrongFile) + ".partial"));
    std::ofstream(models_dir() / kStrongFile) << "strong";
    models_->update_download_status();
    load_light();
    c.arrange();
    auto loaded = manager().load_model(c.model_id);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << loaded.error().message;
    auto states = events_.states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), state("loading_started", c.model_id));
    // load_light leaves no events of its own behind, so these all belong to the failed load.
    EXPECT_EQ(states.size(), c.loading_failed ? 2U : 1U);
    if (c.loading_failed) {
      EXPECT_NE(states.back().find("\"loading_failed\""), std::string::npos);
      EXPECT_NE(states.back().find(loaded.error().message), std::string::npos) << states.back();
    }
    EXPECT_EQ(manager().get_current_model(), c.keeps_previous ? std::optional<std::string>("tier-light") : std::nullopt);
    EXPECT_EQ(manager().is_model_loaded(), c.keeps_previous);
  }
}

struct BackendCase {
  const char* name;
  TranscribeAcceleratorSetting accelerator;
  // Index into the engine's device list; -1 stands for no stored choice and gives no warning.
  std::int32_t stored_device;
  // Numbers of the back ends the engine says it has. In the cases below 1 is the processor, 3
  // Vulkan and 5 CUDA, while 0 leaves the choice to the engine.
  json backends_available;
  std::uint32_t backend;
  std::int32_t gpu_device;
  // Exact warning expected in the log, or null where none is checked.
  const char* warning;
};

TEST_F(ManagerTest, BackEndFollowsTheAcceleratorSetting) {
  // The stored index counts through this list: 2 is the graphics device, 1 an accelerator that
  // cannot serve as one, and 7 lies past the end.
  const json devices = json::array({{{"name", "CPU"}, {"backend", "cpu"}},
                                    {{"name", "NPU"}, {"backend", "accel"}},
                                    {{"name", "GPU"}, {"backend", "vulkan"}}});
  // With both on offer CUDA is taken before Vulkan. A stored index counts only under the Gpu
  // setting: the "cpu" case stores 2 and still sends device 0. An unusable index falls back to
  // device 0 but keeps the graphics back end.
  const std::vector<BackendCase> cases = {
      {"auto", TranscribeAcceleratorSetting::Auto, -1, json::array({0, 1, 3, 5}), 0, 0, nullptr},
      {"cpu", TranscribeAcceleratorSetting::Cpu, 2, json::array({0, 1, 3, 5}), 1, 0, nullptr},
      {"gpu with cuda", TranscribeAcceleratorSetting::Gpu, -1, json::array({0, 1, 3, 5}), 5, 0, nullptr},
      {"gpu with vulkan", TranscribeAcceleratorSetting::Gpu, -1, json::array({0, 1, 3}), 3, 0, nullptr},
      {"gpu without one", TranscribeAcceleratorSetting::Gpu, -1, json::array({0, 1}), 0, 0,
       "No GPU backend available for transcribe.cpp; falling back to Auto"},
      {"stored graphics device", TranscribeAcceleratorSetting::Gpu, 2, json::array({3}), 3, 2, nullptr},
      {"stored processor device", TranscribeAcceleratorSetting::Gpu, 1, json::array({3}), 3, 0,
       "Stored transcribe GPU device index 1 is no longer available; using auto"},
      {"stored device gone", TranscribeAcceleratorSetting::Gpu, 7, json::array({3}), 3, 0,
       "Stored transcribe GPU device index 7 is no longer available; using auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_script({{"devices", devices}, {"backends_available", c.backends_available}});
    // Each case expects exactly one load in the trace, so the loads of earlier cases have to go.
    clear_trace();
    change_settings([&](settings::AppSettings& s) {
      s.transcribe_accelerator = c.accelerator;
      s.transcribe_gpu_device = c.stored_device;
    });
    parlavo::testing::LogCapture log;
    // load_model loads again even though the case before left this same model in the slot, so the
    // new settings reach the engine.
    ASSERT_TRUE(manager().load_model("tier-light"));
    const auto loads = trace("transcribe_model_load_file");
    ASSERT_EQ(loads.size(), 1U);
    EXPECT_EQ(loads[0]["params"]["backend"], c.backend);
    EXPECT_EQ(loads[0]["params"]["gpu_device"], c.gpu_device);
    if (c.warning) {
      EXPECT_TRUE(logged(log, spdlog::level::warn, c.warning));
    }
  }
  // The stored index is left as it was.
  EXPECT_EQ(settings_->get_settings().transcribe_gpu_device, 7);
}

TEST_F(ManagerTest, DeviceIndexOfTheHeadlessJobPicksTheBackEnd) {
  write_script({{"devices", json::array({{{"backend", "cpu"}}, {{"backend", "accel"}}, {{"backend", "cuda"}}})}});
  // An index given with the call decides both values: device 2 is a CUDA device, so back end 5 and
  // gpu_device 2 are sent. Index 0 is the processor and leads to back end 1.
  ASSERT_TRUE(manager().load_model("tier-light", 2));
  EXPECT_EQ(trace("transcribe_model_load_file").back()["params"]["backend"], 5);
  EXPECT_EQ(trace("transcribe_model_load_file").back()["params"]["gpu_device"], 2);
  ASSERT_TRUE(manager().load_model("tier-light", 0));
  EXPECT_EQ(trace("transcribe_model_load_file").back()["params"]["backend"], 1);

  // Drops the events of the two loads that worked, so the last event can only come from the
  // refused one.
  events_.clear();
  auto accel = manager().load_model("tier-light", 1);
  ASSERT_FALSE(accel);
  EXPECT_EQ(accel.error().message, "Device index 1 has kind 'accel', which cannot host a model");
  EXPECT_EQ(events_.states().back(), state("loading_failed", "tier-light", models_->get_model_info("tier-light")->name,
                                           accel.error().message));
  auto missing = manager().load_model("tier-light", 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No compute device with index 9 (see --list-devices)");
  // The load on index 0 had filled the slot. A refused device index leaves it empty, unlike a
  // missing model file, which keeps the previous model.
  EXPECT_FALSE(manager().is_model_loaded());
}

TEST_F(ManagerTest, ConcurrentBackgroundLoadsLoadOnce) {
  // The delay keeps the first load running while the second request and the is_loading check come
  // in.
  write_script({{"model", {{"delay_ms", 150}}}});
  manager().initiate_model_load();
  // The first request already holds the loading guard, so this one returns without a second load.
  manager().initiate_model_load();
  EXPECT_TRUE(manager().is_loading());
  manager().wait_for_loading();
  EXPECT_FALSE(manager().is_loading());
  EXPECT_EQ(trace("transcribe_model_load_file").size(), 1U);
  EXPECT_EQ(manager().get_current_model(), "tier-light");

  // A loaded model is not loaded again, unless the device settings changed.
  manager().initiate_model_load();
  manager().wait_for_loading();
  EXPECT_EQ(trace("transcribe_model_load_file").size(), 1U);
  // Asks for one more load although the right model is in the slot. That load clears the request,
  // so the count goes from 1 to 2 and the next call leaves it there.
  manager().request_reload();
  manager().initiate_model_load();
  manager().wait_for_loading();
  EXPECT_EQ(trace("transcribe_model_load_file").size(), 2U);
  EXPECT_FALSE(manager().reload_requested());
  manager().initiate_model_load();
  manager().wait_for_loading();
  EXPECT_EQ(trace("transcribe_model_load_file").size(), 2U);
}

TEST_F(ManagerTest, GuardTakenByTheTierCommandsBlocksBackgroundLoads) {
  // The guard is the single mark of a running load. Whoever holds it shuts out other holders and
  // background loads, and dropping it wakes the waiters.
  auto guard = manager().try_take_loading_guard();
  ASSERT_NE(guard, nullptr);
  EXPECT_EQ(manager().try_take_loading_guard(), nullptr);
  manager().initiate_model_load();
  // The request gives up at once when the guard is taken; it is not queued for later.
  EXPECT_TRUE(trace("transcribe_model_load_file").empty());
  // Waits on a thread of its own, so the test can see it blocked for 20 ms and then release it by
  // dropping the guard.
  auto released = std::async(std::launch::async, [&] { manager().wait_for_loading(); });
  EXPECT_EQ(released.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  guard.reset();
  EXPECT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(manager().is_loading());
}

TEST_F(ManagerTest, WaitingForALoadGivesUpAfterItsBudget) {
  auto cfg = config();
  // The guard is held to the end, so only the budget can end the wait. The message gives whole
  // seconds, and 10 ms shows as 0s.
  cfg.loading_wait_budget = std::chrono::milliseconds(10);
  manager_ = TranscriptionManager::create(cfg);
  auto guard = manager_->try_take_loading_guard();
  parlavo::testing::LogCapture log;
  manager_->wait_for_loading();
  EXPECT_TRUE(logged(log, spdlog::level::err,
                     "A model load has been running for more than 0s; no longer                  waiting for it"));
}

TEST_F(ManagerTest, UnloadEmptiesTheSlotAndAlwaysAnnouncesIt) {
  // Nothing is loaded yet, but the event is sent all the same, so listeners can rely on it after
  // each unload.
  manager().unload_model();
  EXPECT_THAT(events_.states(), ElementsAre(state("unloaded")));
  load_light();
  manager().unload_model();
  EXPECT_THAT(events_.states(), ElementsAre(state("unloaded")));
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), std::nullopt);
  EXPECT_EQ(manager().bound_backend(), std::nullopt);
  // Two unloads but one free: the first found no engine in the slot.
  EXPECT_EQ(trace("transcribe_model_free").size(), 1U);
}

TEST_F(ManagerTest, EngineLentToAWorkerCountsAsLoaded) {
  load_light();
  // Takes the engine out as a worker would, but without noting the loan, so the manager sees an
  // empty slot and reports no model.
  auto engine = manager().lock_engine().take();
  EXPECT_FALSE(manager().is_model_loaded());
  // Any worker id other than 0 makes the engine count as lent, and a lent engine counts as loaded.
  manager().engine_lent_to().store(4);
  EXPECT_TRUE(manager().is_model_loaded());
  manager().engine_lent_to().store(0);

  // Back into the slot while the model is still current; dropped after a change.
  manager().return_engine(std::move(engine), "tier-light");
  EXPECT_TRUE(manager().is_model_loaded());
  engine = manager().lock_engine().take();
  // The unload finds the slot empty but still clears the current model. The engine handed back
  // afterwards no longer matches it and is freed instead of stored, which is the one free counted
  // below.
  manager().unload_model();
  manager().return_engine(std::move(engine), "tier-light");
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(trace("transcribe_model_free").size(), 1U);
}

TEST_F(ManagerTest, EveryFreeingOfTheEngineIsReportedAfterItsMemoryWent) {
  std::vector<std::size_t> frees_seen;
  manager_ = TranscriptionManager::create([&] {
    auto c = config();
    // Notes how many frees the engine has seen at the moment of the report. A report sent before
    // the memory went would note one less.
    c.engine_freed = [&] { frees_seen.push_back(trace("transcribe_model_free").size()); };
    return c;
  }());
  load_light();
  manager().unload_model();
  EXPECT_EQ(frees_seen, (std::vector<std::size_t>{1}));
  // Lent out at the unload: reported again once the recognition drops it.
  load_light();
  auto engine = manager().lock_engine().take();
  manager().unload_model();
  manager().return_engine(std::move(engine), "tier-light");
  // The second 1 is the unload during the loan, reported although nothing could be freed yet. The
  // 2 follows when return_engine drops the engine.
  EXPECT_EQ(frees_seen, (std::vector<std::size_t>{1, 1, 2}));
}

struct IdleCase {
  const char* name;
  ModelUnloadTimeout timeout;
  // How far the fake clock moves after the load, before the single tick.
  std::chrono::seconds idle;
  bool unloads;
  // Whether the unload leaves a note to load the model again at the next input.
  bool reload_after_idle;
};

TEST_F(ManagerTest, IdleWatcherUnloadsAfterTheLimit) {
  // The limit has to be exceeded, not just reached: 300 s keeps the model under Min5 and 301 s
  // unloads it. Only the limits of five minutes and one hour leave the reload note here, the
  // shorter ones do not. Never and Immediately are no idle limits, so even 48 hours change
  // nothing.
  const std::vector<IdleCase> cases = {
      {"min5 just below", ModelUnloadTimeout::Min5, std::chrono::seconds(300), false, false},
      {"min5 past", ModelUnloadTimeout::Min5, std::chrono::seconds(301), true, true},
      {"sec15", ModelUnloadTimeout::Sec15, std::chrono::seconds(16), true, false},
      {"min2", ModelUnloadTimeout::Min2, std::chrono::seconds(121), true, false},
      {"hour1", ModelUnloadTimeout::Hour1, std::chrono::seconds(3601), true, true},
      {"never", ModelUnloadTimeout::Never, std::chrono::hours(48), false, false},
      {"immediately", ModelUnloadTimeout::Immediately, std::chrono::hours(48), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change_settings([&](settings::AppSettings& s) { s.model_unload_timeout = c.timeout; });
    // Loading again fills the slot, restarts the idle time and clears a reload note left by the
    // case before.
    load_light();
    clock_->advance(c.idle);
    manager().idle_watcher_tick();
    EXPECT_EQ(manager().is_model_loaded(), !c.unloads);
    EXPECT_EQ(events_.states(), c.unloads ? std::vector<std::string>{state("unloaded")} : std::vector<std::string>{});
    EXPECT_EQ(manager().reload_after_idle(), c.reload_after_idle);
  }
}

TEST_F(ManagerTest, InputAfterAnIdleUnloadReloadsInTheBackground) {
  // Milliseconds since the last user input. 60'000 is too long ago to count as recent, while
  // 15'000 below does count.
  std::atomic<std::uint64_t> input_idle{60'000};
  auto cfg = config();
  cfg.input_idle_ms = [&] { return std::optional<std::uint64_t>(input_idle.load()); };
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  parlavo::testing::LogCapture log;
  // 400 s is past the 300 s limit that applies without a change of settings.
  clock_->advance(std::chrono::seconds(400));
  manager_->idle_watcher_tick();
  EXPECT_TRUE(logged(log, spdlog::level::info, "Model idle for 400s (limit: 300s), unloading"));
  ASSERT_TRUE(manager_->reload_after_idle());

  manager_->idle_watcher_tick();  // no recent input
  EXPECT_FALSE(manager_->is_model_loaded());
  input_idle = 15'000;
  // This tick sees the note and the recent input and starts a background load, so the test has to
  // wait for the load before it looks at the slot.
  manager_->idle_watcher_tick();
  manager_->wait_for_loading();
  EXPECT_TRUE(manager_->is_model_loaded());
  EXPECT_FALSE(manager_->reload_after_idle());
  EXPECT_TRUE(logged(log, spdlog::level::info, "User input after an idle unload; re-loading the model in the background"));
}

TEST_F(ManagerTest, HostedModeForgetsTheReloadAfterIdle) {
  auto cfg = config();
  // Input has just happened at each tick, so only the change to hosted mode can keep the model
  // from being loaded again.
  cfg.input_idle_ms = [] { return std::optional<std::uint64_t>(0); };
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  clock_->advance(std::chrono::seconds(301));
  // Unloads the model and leaves the reload note that the next tick has to drop.
  manager_->idle_watcher_tick();
  change_settings([](settings::AppSettings& s) { s.recognition_mode = settings::RecognitionMode::Hosted; });
  manager_->idle_watcher_tick();
  EXPECT_FALSE(manager_->reload_after_idle());
  EXPECT_FALSE(manager_->is_model_loaded());
}

TEST_F(ManagerTest, RecordingKeepsTheModelLoaded) {
  std::atomic<bool> recording{true};
  auto cfg = config();
  cfg.is_recording = [&] { return recording.load(); };
  manager_ = TranscriptionManager::create(cfg);
  load_light();
  // Forty ticks of 10 s make 400 s, past the 300 s limit, but the recording keeps the model in use
  // at each tick.
  for (int tick = 0; tick < 40; ++tick) {
    clock_->advance(std::chrono::seconds(10));
    manager_->idle_watcher_tick();
  }
  EXPECT_TRUE(manager_->is_model_loaded());
  recording = false;
  // Long enough to pass the limit even when the idle time counts from the last tick of the
  // recording.
  clock_->advance(std::chrono::seconds(301));
  manager_->idle_watcher_tick();
  EXPECT_FALSE(manager_->is_model_loaded());
}

// With no model loaded and no reload waiting for input a tick has nothing
// to look at: the watcher sleeps until a load instead of waking on its
// interval (it woke every 2 ms here before), then ticks on its interval.
TEST_F(ManagerTest, WatcherSleepsWithoutAModelAndTicksOnItsIntervalOnceOneIsLoaded) {
  auto cfg = config();
  cfg.idle_check_interval = std::chrono::milliseconds(2);
  // Taken before the manager exists, so that the threads it starts can be told from those already
  // running.
  const auto before_create = parlavo::testing::thread_switches();
  manager_ = TranscriptionManager::create(cfg);
  const auto started = parlavo::testing::threads_started_since(before_create);
  ASSERT_FALSE(started.empty()) << "the watcher thread";
  // The count starts only once the thread sleeps; its start-up switches would otherwise be taken
  // for wake-ups.
  const auto watcher = parlavo::testing::switches_once_asleep(started);
  ASSERT_FALSE(watcher.empty()) << "the watcher never went to sleep";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the window observed, not a wait for an event
  const long woken = parlavo::testing::switches_since(watcher);
  // A watcher ticking every 2 ms would wake about 500 times in this second; the limit of 4 leaves
  // room for stray switches.
  EXPECT_LE(woken, 4) << "the watcher woke " << woken << " times in a second without a model";
  load_light();
  // Only the fake clock jumps. The tick that notices it comes from the watcher's real 2 ms
  // interval, so the test has to wait for it.
  clock_->advance(std::chrono::seconds(301));
  // The event follows the emptied slot; wait for the event itself.
  EXPECT_TRUE(eventually([&] { return !events_.states().empty(); }));
  EXPECT_FALSE(manager_->is_model_loaded());
  EXPECT_THAT(events_.states(), ElementsAre(state("unloaded")));
}

TEST_F(ManagerTest, DroppingTheLastHolderInsideATickDoesNotJoinItself) {
  std::promise<void> in_tick;
  std::promise<void> dropped;
  auto dropped_future = dropped.get_future().share();
  std::atomic<bool> first{true};
  auto cfg = config();
  cfg.idle_check_interval = std::chrono::milliseconds(1);
  // Called by the watcher inside a tick, which makes it the place to hold that thread. The first
  // call reports itself and waits until the test has let go of the manager; later calls return at
  // once. It uses locals of this test by reference, so they have to outlive the watcher.
  cfg.is_recording = [&, dropped_future] {
    if (first.exchange(false)) {
      in_tick.set_value();
      dropped_future.wait();
    }
    return false;
  };
  const auto before_create = parlavo::testing::thread_switches();
  // Held in a local and not in the fixture, so that this pointer is the only owner besides the
  // watcher.
  auto manager = TranscriptionManager::create(cfg);
  const auto watcher = parlavo::testing::threads_started_since(before_create);
  ASSERT_FALSE(watcher.empty()) << "the watcher thread";
  ASSERT_TRUE(manager->load_model("tier-light"));  // the watcher ticks only while a tick has work
  std::weak_ptr<TranscriptionManager> weak = manager;
  in_tick.get_future().wait();
  // The order matters: released first, the watcher could finish its tick and let go of its
  // reference, and the manager would end on this thread. This way the destructor runs on the
  // watcher thread, which must not join itself.
  manager.reset();  // the watcher's own reference is the last one now
  dropped.set_value();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  // The expired reference comes before the manager's end, which the watcher
  // runs and then logs its own: the test is over once that thread is, or
  // the process's exit tears the loggers down under it.
  EXPECT_TRUE(eventually([&] { return parlavo::testing::threads_ended(watcher); }, std::chrono::seconds(60)));
}

TEST_F(ManagerTest, ImmediateUnloadOnlyWithThatSetting) {
  load_light();
  // The setting is still the default here, so the call leaves the model alone.
  manager().maybe_unload_immediately("transcription");
  EXPECT_TRUE(manager().is_model_loaded());
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  parlavo::testing::LogCapture log;
  // The text names the occasion and ends up in the log line.
  manager().maybe_unload_immediately("cancellation");
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_TRUE(logged(log, spdlog::level::info, "Immediately unloading model after cancellation"));
}

TEST_F(ManagerTest, EngineStartUpLogsTheDevices) {
  write_script({{"devices", json::array({{{"name", "CPU"}, {"backend", "cpu"}}, {{"name", "RTX"}, {"backend", "cuda"}}})}});
  parlavo::testing::LogCapture log;
  init_transcribe_backends(*library(), false);
  EXPECT_TRUE(logged(log, spdlog::level::info, "transcribe-cpp initialized with 2 compute device(s): [CPU (cpu), RTX (cuda)]"));
  // The engine's log is hooked up before any other call, so messages from its start-up are not
  // missed.
  EXPECT_EQ(trace().front()["fn"], "transcribe_log_set");

  write_script({{"init_backends", {{"status", 8}}}});
  clear_trace();
  init_transcribe_backends(*library(), false);
  // After a failed start the devices are not asked for at all; the failure is only logged.
  EXPECT_TRUE(trace("transcribe_backend_device_count").empty());
  bool warned = false;
  for (const auto& line : log.lines()) {
    // The end of this line comes from the engine's error, so only its start is compared, which
    // logged() cannot do.
    warned |= line.level == spdlog::level::warn && line.message.starts_with("Failed to initialize transcribe-cpp backends: ");
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace parlavo::transcription::testing
