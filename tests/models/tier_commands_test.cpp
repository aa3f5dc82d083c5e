// The tier commands and the model queries, with a scripted recognition
// manager and the real settings store and fake service.

#include <future>

#include "support.hpp"

#include "managers/model/built_tiers.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/model/tier_commands.hpp"
#include "runtime/executor.hpp"
#include "tests/support/scoped_tmpfs.hpp"

namespace parlavo::model::testing {
namespace {

using namespace std::chrono_literals;
using settings::ModelUnloadTimeout;
using settings::RecognitionMode;

// Gives each test a fresh manager beside a recognition manager that the test scripts. The commands
// take both as arguments, so installed, selected and loaded can be set apart from one another, and
// the commands treat the three differently.
class TierCommandsTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    manager_ = make_manager();
  }
  // Puts a tier in place without a download. The checksum is taken from the file just written, so
  // record and content agree, and the refresh lets the manager take in files it did not write
  // itself. A failed ASSERT leaves this helper alone; the calling test goes on.
  void install(Tier tier) {
    write_text(final_path(tier), "model");
    ASSERT_TRUE(model_checksum::record_checksum(final_path(tier), *sha256_file(final_path(tier))));
    manager_->update_download_status();
  }
  bool has_record(Tier tier) const { return fs::exists(model_checksum::recorded_checksum_path(final_path(tier))); }
  std::vector<nlohmann::ordered_json> settings_announcements() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : events_.named(kSettingsChangedEvent)) out.push_back(event.payload);
    return out;
  }

  std::shared_ptr<ModelManager> manager_;
  ScriptedRecognition recognition_;
};

// Ids are compared as they stand, with no trimming and no folding of case. The last one is well
// formed but names no tier, and it is refused like the rest by all four commands.
TEST_F(TierCommandsTest, OnlyTheExactTierIdsAreTiers) {
  for (const char* id : {"Tier-light", " tier-light", "tier-light ", "", "tier-medium"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(tier_download(*manager_, id), std::unexpected(TierError::UnknownTier));
    EXPECT_EQ(tier_cancel_download(*manager_, id), std::unexpected(TierError::UnknownTier));
    EXPECT_EQ(tier_delete(*manager_, recognition_, id), std::unexpected(TierError::UnknownTier));
    EXPECT_EQ(tier_activate(*manager_, recognition_, id), std::unexpected(TierError::UnknownTier));
  }
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn, "a tier command was called with an id that is not a tier"));
  // The refusal comes before the first side effect: no request reached the service and no event
  // went out.
  EXPECT_TRUE(server_->journal().empty());
  EXPECT_TRUE(events_.all().empty());
  EXPECT_EQ(tier_from_id("tier-strong"), Tier::Strong);
  EXPECT_EQ(to_text(TierError::InUse), "in_use");
  EXPECT_EQ(to_text(TierError::ActivationFailed), "activation_failed");
}

// Nothing is published on the fake service, so the success can come from the installed file alone.
// The empty journal shows that not even a checksum was asked for.
TEST_F(TierCommandsTest, DownloadingAnInstalledTierAnswersAtOnce) {
  install(Tier::Light);
  EXPECT_TRUE(tier_download(*manager_, "tier-light"));
  EXPECT_TRUE(events_.all().empty());
  EXPECT_TRUE(server_->journal().empty());
}

// With nothing published there is no checksum to hold a download against, and the manager does not
// start one it cannot check. The caller gets the plain DownloadFailed; the detailed reason goes to
// the log.
TEST_F(TierCommandsTest, AFailedDownloadAnswersDownloadFailed) {
  EXPECT_EQ(tier_download(*manager_, "tier-strong"), std::unexpected(TierError::DownloadFailed));
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn,
                            "recognition tier 'tier-strong' could not be fetched: The download of tier-strong cannot "
                            "be checked and was not started (checksum_unreachable)."));
}

// A download that runs out of space leaves no partial file behind: a resume
// could not succeed without space, and the file would keep the folder full.
// Other write failures keep it for the resume.
TEST_F(TierCommandsTest, ADownloadThatFillsTheDiskRemovesItsPartialFile) {
  // 400000 bytes against a file system of 128 * 1024 = 131072: the download starts normally and
  // runs out of room about a third of the way through.
  publish(Tier::Light, 400000);
  parlavo::testing::ScopedTmpfs small(models_dir(), 128 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  // The manager from SetUp was built before the tmpfs covered the models folder, so a new one is
  // made on top of the mount.
  manager_ = make_manager();
  EXPECT_EQ(tier_download(*manager_, "tier-light"), std::unexpected(TierError::DownloadFailed));
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  EXPECT_FALSE(fs::exists(final_path(Tier::Light)));
  EXPECT_FALSE(manager_->get_model_info("tier-light")->is_downloading);
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn,
                            "recognition tier 'tier-light' could not be fetched: Failed to write the download of "
                            "tier-light: No space left on device; its partial file was removed"));
}

TEST_F(TierCommandsTest, CancellingADownloadAnswersNullAndTheNextDownloadResumes) {
  const auto content = publish(Tier::Strong, 100000);
  // The service sends 40000 of the 100000 bytes and then holds the connection, which freezes the
  // download at a known point.
  server_->set_release_faults({.stall_after = 40000});
  auto running = std::async(std::launch::async, [&] { return tier_download(*manager_, "tier-strong"); });
  ASSERT_TRUE(server_->wait_for_held("stall", 1, 5s));
  // A stalled service does not mean that the bytes are on disk yet, so the file is polled until it
  // has all 40000. Cancelling earlier would make the sizes below depend on timing.
  ASSERT_TRUE(eventually([&] { return size_of(partial_path(Tier::Strong)) == 40000; }));
  EXPECT_TRUE(tier_cancel_download(*manager_, "tier-strong"));
  EXPECT_TRUE(running.get());
  EXPECT_EQ(events_.named(kDownloadCancelledEvent).size(), 1U);
  EXPECT_EQ(fs::file_size(partial_path(Tier::Strong)), 40000U);

  server_->set_release_faults({});
  server_->release("stall");
  EXPECT_TRUE(tier_download(*manager_, "tier-strong"));
  // The file is made of 40000 bytes from the first run and 60000 from the second. Comparing it
  // with the whole content would expose a gap or an overlap where they meet.
  EXPECT_EQ(read_text(final_path(Tier::Strong)), content);
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Resuming download of model tier-strong from byte 40000"));
}

TEST_F(TierCommandsTest, CancellingWhenNothingRunsStillAnnouncesAndRefreshes) {
  // Written without a refresh, so the partial_size of 5 at the end shows that the cancel itself
  // looked at the folder again.
  write_text(partial_path(Tier::Light), "12345");
  EXPECT_TRUE(tier_cancel_download(*manager_, "tier-light"));
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::warn, "No active download found for: tier-light"));
  EXPECT_EQ(events_.milestones(), std::vector<std::string>{std::string(kDownloadCancelledEvent)});
  EXPECT_EQ(manager_->get_model_info("tier-light")->partial_size, 5U);
}

// Being selected is enough to be in use, even with recognition on the hosted service. The check
// comes before the unload and before the first removal, so the model, its checksum record and the
// partial file stay together.
TEST_F(TierCommandsTest, TheSelectedTierIsInUseAndKeepsItsFiles) {
  install(Tier::Light);
  write_text(partial_path(Tier::Light), "partial");
  edit_settings([](settings::AppSettings& s) {
    s.selected_model = "tier-light";
    s.recognition_mode = RecognitionMode::Hosted;
  });
  EXPECT_EQ(tier_delete(*manager_, recognition_, "tier-light"), std::unexpected(TierError::InUse));
  EXPECT_TRUE(fs::exists(final_path(Tier::Light)));
  EXPECT_TRUE(has_record(Tier::Light));
  EXPECT_TRUE(fs::exists(partial_path(Tier::Light)));
  EXPECT_EQ(recognition_.unloads(), 0);
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn, "recognition tier 'tier-light' is in use and was not deleted"));
}

// Being loaded does not protect a tier as being selected does: the command unloads it and goes on.
// A second tier is installed so that one is left, which keeps the mode at Local.
TEST_F(TierCommandsTest, ALoadedTierThatIsNotSelectedIsUnloadedThenDeleted) {
  install(Tier::Strong);
  install(Tier::Light);
  write_text(partial_path(Tier::Strong), "partial");
  recognition_.set_current("tier-strong");
  EXPECT_TRUE(tier_delete(*manager_, recognition_, "tier-strong"));
  EXPECT_EQ(recognition_.unloads(), 1);
  EXPECT_FALSE(fs::exists(final_path(Tier::Strong)));
  EXPECT_FALSE(has_record(Tier::Strong)) << "the checksum recorded for the file goes with it";
  EXPECT_FALSE(fs::exists(partial_path(Tier::Strong)));
  EXPECT_FALSE(manager_->get_model_info("tier-strong")->is_downloaded);
  EXPECT_EQ(events_.milestones(), std::vector<std::string>{std::string(kModelDeletedEvent)});
  EXPECT_EQ(stored().recognition_mode, RecognitionMode::Local) << "another tier is still installed";
  EXPECT_TRUE(settings_announcements().empty());
}

// A partial file without a finished model is enough to delete, and it raises the same event as
// deleting a whole tier.
TEST_F(TierCommandsTest, DeletingThePartialFileAloneCounts) {
  write_text(partial_path(Tier::Light), "partial");
  EXPECT_TRUE(tier_delete(*manager_, recognition_, "tier-light"));
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  EXPECT_EQ(events_.named(kModelDeletedEvent).size(), 1U);
}

// With neither a model nor a partial file the delete fails. No change of mode is announced then,
// although no local model is installed here either.
TEST_F(TierCommandsTest, DeletingATierWithoutFilesFails) {
  EXPECT_EQ(tier_delete(*manager_, recognition_, "tier-light"), std::unexpected(TierError::DeleteFailed));
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn,
                            "recognition tier 'tier-light' could not be deleted: No model files found to delete"));
  EXPECT_TRUE(events_.all().empty());
}

// The stored mode starts as Local, which would have no model to work with after this delete. The
// command therefore stores Hosted and announces the change.
TEST_F(TierCommandsTest, DeletingTheLastTierSendsRecognitionToTheService) {
  install(Tier::Light);
  EXPECT_TRUE(tier_delete(*manager_, recognition_, "tier-light"));
  EXPECT_EQ(stored().recognition_mode, RecognitionMode::Hosted);
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::info,
                            "no local model is left on this machine, so recognition happens on our service again"));
  ASSERT_EQ(settings_announcements().size(), 1U);
  EXPECT_EQ(settings_announcements()[0].dump(), R"({"setting":"recognition_mode","value":"hosted"})");
}

// The delete has to end the running download before it removes the partial file, since a download
// still writing could leave bytes behind after the delete had reported success. The stopped
// download itself answers success.
TEST_F(TierCommandsTest, DeletingATierWhileItDownloadsStopsTheDownloadFirst) {
  publish(Tier::Light, 100000);
  server_->set_release_faults({.stall_after = 30000});
  auto running = std::async(std::launch::async, [&] { return tier_download(*manager_, "tier-light"); });
  ASSERT_TRUE(server_->wait_for_held("stall", 1, 5s));
  ASSERT_TRUE(eventually([&] { return size_of(partial_path(Tier::Light)) == 30000; }));
  EXPECT_TRUE(tier_delete(*manager_, recognition_, "tier-light"));
  EXPECT_TRUE(running.get());
  const auto ended = log_.position("Download cancelled for: tier-light");
  const auto removed = log_.position("Deleting partial file at:");
  ASSERT_TRUE(ended && removed);
  EXPECT_LT(*ended, *removed) << "the delete waited for the download to end";
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  const auto milestones = events_.milestones();
  ASSERT_GE(milestones.size(), 2U);
  EXPECT_EQ(milestones[0], kDownloadCancelledEvent);
  EXPECT_EQ(milestones[1], kModelDeletedEvent);
  // The connection is let go last, so the cancel and the delete above finished while the service
  // was still holding it.
  server_->release("stall");
}

// Hosted mode is stored first so that the move to Local is a real change and gets announced. The
// selection is announced before the mode; the completed onboarding is stored without an
// announcement of its own.
TEST_F(TierCommandsTest, ActivatingAnInstalledTierLoadsItAndMovesRecognitionOntoTheDevice) {
  install(Tier::Strong);
  edit_settings([](settings::AppSettings& s) { s.recognition_mode = RecognitionMode::Hosted; });
  EXPECT_TRUE(tier_activate(*manager_, recognition_, "tier-strong"));
  EXPECT_EQ(recognition_.loads(), std::vector<std::string>{"tier-strong"});
  const auto settings = stored();
  EXPECT_EQ(settings.selected_model, "tier-strong");
  EXPECT_TRUE(settings.onboarding_completed);
  EXPECT_EQ(settings.recognition_mode, RecognitionMode::Local);
  EXPECT_FALSE(recognition_.is_loading()) << "the loading guard is released";
  const auto announced = settings_announcements();
  ASSERT_EQ(announced.size(), 2U);
  EXPECT_EQ(announced[0].dump(), R"({"setting":"selected_model","value":"tier-strong"})");
  EXPECT_EQ(announced[1].dump(), R"({"setting":"recognition_mode","value":"local"})");
  EXPECT_TRUE(
      log_.contains(kTiersLog, spdlog::level::info, "recognition happens on this machine from now on"));
}

TEST_F(TierCommandsTest, WithRecognitionAlreadyLocalOnlyTheSelectionIsWritten) {
  install(Tier::Light);
  EXPECT_TRUE(tier_activate(*manager_, recognition_, "tier-light"));
  ASSERT_EQ(settings_announcements().size(), 1U);
  EXPECT_EQ(settings_announcements()[0]["setting"], "selected_model");
}

// Three failures, each one step further along: no file, a load already running, a load that fails.
// The settings may be written only after a successful load, so none of the three changes or
// announces anything.
TEST_F(TierCommandsTest, ActivationFailuresLeaveTheSettingsAsTheyWere) {
  install(Tier::Light);
  edit_settings([](settings::AppSettings& s) {
    s.selected_model = "tier-light";
    s.recognition_mode = RecognitionMode::Hosted;
  });
  const auto before = stored();

  EXPECT_EQ(tier_activate(*manager_, recognition_, "tier-strong"), std::unexpected(TierError::NotInstalled));
  EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn,
                            "recognition tier 'tier-strong' was switched on before its file was there"));

  install(Tier::Strong);
  {
    // Holding the guard stands for another load in progress. The inner block gives it back, as
    // otherwise the last case would stop at the guard and not reach the scripted load failure.
    auto held = recognition_.try_take_loading_guard();
    EXPECT_EQ(tier_activate(*manager_, recognition_, "tier-strong"), std::unexpected(TierError::ActivationFailed));
    EXPECT_TRUE(log_.contains(kTiersLog, spdlog::level::warn,
                              "recognition could not be switched to tier 'tier-strong': Model load already in progress"));
  }

  recognition_.fail_loads_with("Failed to load whisper model tier-strong: broken");
  EXPECT_EQ(tier_activate(*manager_, recognition_, "tier-strong"), std::unexpected(TierError::ActivationFailed));
  const auto after = stored();
  EXPECT_EQ(after.selected_model, before.selected_model);
  EXPECT_EQ(after.onboarding_completed, before.onboarding_completed);
  EXPECT_EQ(after.recognition_mode, before.recognition_mode);
  EXPECT_TRUE(settings_announcements().empty());
}

// With this timeout the activation skips the load and stores the choice alone. A selection_changed
// event with a null error tells listeners about it.
TEST_F(TierCommandsTest, WithImmediateUnloadingTheSelectionChangesWithoutALoad) {
  install(Tier::Light);
  edit_settings([](settings::AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  EXPECT_TRUE(tier_activate(*manager_, recognition_, "tier-light"));
  EXPECT_TRUE(recognition_.loads().empty());
  EXPECT_EQ(stored().selected_model, "tier-light");
  const auto state = events_.named(kModelStateChangedEvent);
  ASSERT_EQ(state.size(), 1U);
  EXPECT_EQ(state[0].payload.dump(),
            R"({"event_type":"selection_changed","model_id":"tier-light",)"
            R"("model_name":"On-device recognition, light","error":null})");
}

// The current model is the one selected in the settings, while the transcription status is the one
// loaded in the recognition manager. Here tier-strong is selected first and loaded further down,
// so the two answers differ in between. The available models are the whole catalogue, installed or
// not.
TEST_F(TierCommandsTest, QueriesReadTheCatalogueTheSettingsAndTheRecognitionManager) {
  EXPECT_FALSE(local_recognition_is_possible(*manager_));
  install(Tier::Strong);
  EXPECT_TRUE(local_recognition_is_possible(*manager_));
  edit_settings([](settings::AppSettings& s) { s.selected_model = "tier-strong"; });
  EXPECT_EQ(get_current_model(*manager_), "tier-strong");
  EXPECT_EQ(get_model_info(*manager_, "tier-medium"), std::nullopt);
  EXPECT_EQ(get_available_models(*manager_).size(), 2U);

  EXPECT_EQ(get_transcription_model_status(recognition_), std::nullopt);
  EXPECT_FALSE(is_model_loading(recognition_)) << "nothing loaded is not the same as loading";
  auto loading = recognition_.try_take_loading_guard();
  EXPECT_TRUE(is_model_loading(recognition_));
  loading.reset();
  recognition_.set_current("tier-strong");
  EXPECT_EQ(get_transcription_model_status(recognition_), "tier-strong");
}

// tier-light is offered in each case here; tier-strong joins it, in front, if either the graphics
// device or the processor qualifies. The first needs enough video memory, the second at least four
// threads, and 8191 MiB of installed memory is too little for both. An unknown memory size counts
// as enough, an unknown thread count does not.
TEST_F(TierCommandsTest, TheTierOfferFollowsTheMachine) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Case {
    const char* name;
    std::vector<GpuDeviceOption> gpus;
    std::optional<std::uint32_t> threads;
    std::optional<std::uint64_t> ram_bytes;
    std::vector<std::string> offered;
  };
  const std::vector<GpuDeviceOption> big_gpu = {{1, "Big card", 4096}};
  const std::vector<GpuDeviceOption> small_gpu = {{1, "Small card", 2047}};
  const std::vector<std::string> both = {"tier-strong", "tier-light"};
  const std::vector<std::string> light = {"tier-light"};
  // Each group shuts off one side of the rule to test the other: 2 threads rule out the processor,
  // and no card or the small one rules out graphics. Neighbouring values mark the limits: 4
  // threads pass and 3 fail, 8192 MiB passes and 8191 fails.
  const std::vector<Case> cases = {
      // The graphics device's side of the rule (too few threads for the processor's).
      {"graphics: enough of both", big_gpu, 2, 16384 * kMiB, both},
      {"graphics: video memory too small", small_gpu, 2, 16384 * kMiB, light},
      {"graphics: installed memory too small", big_gpu, 2, 8191 * kMiB, light},
      {"graphics: video memory unknown", {{1, "Card", 0}}, 2, 16384 * kMiB, both},
      {"graphics: installed memory unknown", big_gpu, 2, std::nullopt, both},
      // The processor's side: no graphics device, or one too small.
      {"processor: four threads, 8 GB", {}, 4, 8192 * kMiB, both},
      {"processor: beside a small graphics device", small_gpu, 8, 16384 * kMiB, both},
      {"processor: three threads", {}, 3, 16384 * kMiB, light},
      {"processor: thread count unknown", {}, std::nullopt, 16384 * kMiB, light},
      {"processor: installed memory too small", {}, 16, 8191 * kMiB, light},
      {"processor: installed memory unknown", {}, 4, std::nullopt, both},
  };
  // An installed and active tier-light must not sway the offer: where both tiers are offered,
  // tier-strong is still the recommended one.
  install(Tier::Light);
  edit_settings([](settings::AppSettings& s) { s.selected_model = "tier-light"; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto options = tier_options(*manager_, hardware_profile(c.gpus, {c.threads, c.ram_bytes}));
    std::vector<std::string> offered;
    for (const auto& option : options) offered.push_back(option.id);
    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(options.front().recommended);
    for (std::size_t i = 1; i < options.size(); ++i) EXPECT_FALSE(options[i].recommended);
  }
  const auto options = tier_options(*manager_, hardware_profile(big_gpu, {8, 16384 * kMiB}));
  EXPECT_EQ(to_json(options).dump(),
            R"([{"id":"tier-strong","name_key":"tiers.strong.name","description_key":"tiers.strong.description",)"
            R"("recommendation_key":"tiers.strong.recommendation","download_bytes":)" +
                std::to_string(built_tier(Tier::Strong).file_bytes) + R"(,"installed":false,)"
            R"("downloading":false,"active":false,"recommended":true},)"
            R"({"id":"tier-light","name_key":"tiers.light.name","description_key":"tiers.light.description",)"
            R"("recommendation_key":"tiers.light.recommendation","download_bytes":)" +
                std::to_string(built_tier(Tier::Light).file_bytes) + R"(,"installed":true,)"
            R"("downloading":false,"active":true,"recommended":false}])");
}

// The processor entry is left out of gpu_devices, the device with an empty third value goes by its
// second, and bytes become whole MiB, rounded down: the 5 bytes above 3 GiB vanish and leave 3072.
TEST(HardwareTest, TheProfileAndTheAcceleratorsComeFromTheEngineDevices) {
  std::vector<transcribe_cpp::Device> devices(3);
  devices[0] = {0, "CPU", "", "cpu", {}, 0, 0, 0};
  devices[1] = {1, "Vulkan0", "", "vulkan", {}, 3 * 1048576ULL * 1024 + 5, 0, 1};
  devices[2] = {2, "CUDA0", "Fast card", "cuda", {}, 8ULL << 30, 0, 1};
  // Counts how often the engine is asked, to show that the device list is read once and then kept.
  int enumerations = 0;
  GpuDeviceList gpus([&] {
    ++enumerations;
    return devices;
  });
  Executor executor(Executor::Config{1, 1});
  const auto accelerators = get_available_accelerators(executor, gpus);
  ASSERT_TRUE(accelerators);
  EXPECT_EQ(to_json(*accelerators).dump(),
            R"({"transcribe":["auto","cpu","gpu"],"gpu_devices":[{"id":1,"name":"Vulkan0","total_vram_mb":3072},)"
            R"({"id":2,"name":"Fast card","total_vram_mb":8192}]})");
  list_available_accelerators(gpus);
  EXPECT_EQ(enumerations, 1);

  // The first graphics device makes the profile, although the second has more memory, 8192 against
  // 3072. An installed memory of 2^53 bytes comes out as null instead of 8589934592 MiB, just like
  // the missing thread count.
  const auto profile = hardware_profile(gpus.options(), {std::nullopt, std::uint64_t{1} << 53});
  EXPECT_EQ(to_json(profile).dump(), R"({"gpu":{"name":"Vulkan0","vram_mb":3072},"cpu_threads":null,"total_ram_mb":null})");
  EXPECT_EQ(to_json(hardware_profile({}, {4, 8ULL << 30})).dump(), R"({"gpu":null,"cpu_threads":4,"total_ram_mb":8192})");
  executor.shutdown();
}

}  // namespace
}  // namespace parlavo::model::testing
