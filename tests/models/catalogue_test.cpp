// The catalogue: its JSON form, how construction repairs and makes the model
// selection, resource models of older versions, and engine capabilities.

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <thread>

#include "support.hpp"

#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "managers/model/built_tiers.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/model/platform.hpp"
#include "tools/model-builder/tier_presets.hpp"

namespace parlavo::model::testing {
namespace {

using nlohmann::ordered_json;
using CatalogueTest = ModelsTest;

TEST_F(CatalogueTest, EntriesSerialiseWithTheirKeysInRecordOrder) {
  auto manager = make_manager();
  const auto light = manager->get_model_info("tier-light");
  ASSERT_TRUE(light);
  // The text is compared whole, so a moved, renamed or added key fails. Only the address and the
  // size are computed, because the server's base and the built file can change between runs and
  // builds.
  const std::string expected =
      R"({"id":"tier-light","name":"On-device recognition, light",)"
      R"("description":"Runs on any machine and answers immediately.",)"
      R"("filename":"parlavo-tier-light-1.0.0.gguf",)"
      R"("source":{"Url":{"url":")" +
      server_->release_base() +
      R"(/models/parlavo-tier-light-1.0.0.gguf","sha256":null}},)"
      R"("size_mb":)" + std::to_string(size_mb_of(built_tier(Tier::Light).file_bytes)) +
      R"(,"is_downloaded":false,"is_downloading":false,"partial_size":0,)"
      R"("engine_type":"TranscribeCpp","accuracy_score":0.972,"speed_score":0.958,)"
      R"("supports_translation":false,"is_recommended":false,"supported_languages":["en"],)"
      R"("supports_language_selection":false,"supports_streaming":false,"supports_language_detection":false})";
  EXPECT_EQ(to_json(*light).dump(), expected);

  const auto all = to_json(manager->get_available_models());
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0]["id"], "tier-light");
  EXPECT_EQ(all[1]["id"], "tier-strong");
  // Compared as text on purpose: a float widened to double would print extra digits after 0.986.
  EXPECT_EQ(all[1]["accuracy_score"].dump(), "0.986");
  EXPECT_EQ(all[1]["speed_score"].dump(), "0.932");
}

// The catalogue and the tier offer describe the files this build makes (and
// the release origin serves): their sizes, the languages they recognise,
// translation and language detection, and the figures measured on them.
TEST_F(CatalogueTest, TheTiersAreTheModelFilesOfThisBuild) {
  auto manager = make_manager();
  const auto offer = tier_options(*manager, hardware_profile({{1, "Card", 4096}}, {8, std::nullopt}));
  ASSERT_EQ(offer.size(), 2U);
  for (Tier tier : kTiers) {
    SCOPED_TRACE(std::string(tier_id(tier)));
    const auto entry = manager->get_model_info(tier_id(tier));
    ASSERT_TRUE(entry);
    const fs::path file = fs::path(PARLAVO_TEST_MODELS_DIR) / entry->filename;
    auto reader = gguf::Reader::open(file);
    ASSERT_TRUE(reader) << reader.error().message;
    const auto bytes = fs::file_size(file);
    // Rounds to the nearest MiB by adding half of one before the integer division: 1572864 bytes
    // give 2, one byte less gives 1.
    EXPECT_EQ(entry->size_mb, (bytes + 524288) / 1048576);
    const auto option = std::ranges::find(offer, std::string(tier_id(tier)), &TierOption::id);
    ASSERT_NE(option, offer.end());
    EXPECT_EQ(option->download_bytes, bytes);
    const auto languages = reader->find(gguf::model_format::kLanguagesKey)->as_strings();
    EXPECT_EQ(entry->supported_languages, languages);
    // Choosing a language makes sense only with more than one, so the flag must follow from the
    // list and not be set apart from it.
    EXPECT_EQ(entry->supports_language_selection, languages->size() > 1);
    EXPECT_EQ(entry->supports_translation, reader->find(gguf::model_format::kTranslateKey)->as_bool());
    EXPECT_EQ(entry->supports_language_detection, reader->find(gguf::model_format::kLanguageDetectKey)->as_bool());
    // The figure must be stored as a double, since std::get throws on another alternative. It is
    // narrowed to float to match the scores of the entry.
    const auto measured = [&](std::string_view key) {
      return static_cast<float>(std::get<double>(reader->find(key)->data));
    };
    // A score is one minus the measured rate, kept to three decimals, so half a unit of the third
    // decimal is allowed: a rate of 0.0283 gives 0.9717, which 0.972 matches.
    EXPECT_NEAR(entry->accuracy_score, 1.0F - measured(model_builder::kWordErrorRateKey), 0.0005F);
    EXPECT_NEAR(entry->speed_score, 1.0F - measured(model_builder::kRealTimeFactorKey), 0.0005F);
  }
  // What this build ships: English-only tiers that do not translate.
  EXPECT_EQ(manager->get_model_info("tier-strong")->supported_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(manager->get_model_info("tier-strong")->supports_translation);
}

TEST_F(CatalogueTest, TheReleaseBaseOfTheBuildIsAnHttpsAddressAndTheEnvironmentCannotMoveIt) {
  ::setenv("PARLAVO_RELEASE_BASE", "http://127.0.0.1:1/elsewhere", 1);
  // The variable set above holds a plain http address, so a base taken from the environment would
  // fail here.
  EXPECT_TRUE(default_release_base().starts_with("https://"));
  EXPECT_TRUE(default_release_base().ends_with("/releases"));
  EXPECT_EQ(tier_download_url("https://host/releases", Tier::Strong),
            "https://host/releases/models/parlavo-tier-strong-1.0.0.gguf");
  ::unsetenv("PARLAVO_RELEASE_BASE");
}

TEST_F(CatalogueTest, UnknownIdsReadAsNone) {
  auto manager = make_manager();
  EXPECT_FALSE(manager->get_model_info("ggml-small"));
  // Differs from a real id only in the case of its first letter, so ids must match exactly.
  EXPECT_FALSE(manager->get_model_info("Tier-light"));
}

TEST_F(CatalogueTest, ARetiredSelectionIsClearedAndADownloadedTierSelectedInTheSameStart) {
  // Five bytes are enough, because construction goes by the presence of the file and does not
  // check its content.
  write_text(final_path(Tier::Strong), "model");
  edit_settings([](settings::AppSettings& s) {
    s.selected_model = "ggml-small";
    s.onboarding_completed = true;
  });
  auto manager = make_manager();
  // Two steps of one construction show here: the unknown id is cleared first, and the empty
  // selection is then filled with the tier found on disk. In the other order the selection would
  // end up empty.
  EXPECT_EQ(stored().selected_model, "tier-strong");
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info,
                            "Selected model 'ggml-small' not found in available models, clearing selection"));
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Successfully auto-selected model: tier-strong"));
}

TEST_F(CatalogueTest, NothingIsSelectedBeforeTheFirstRunGuideIsDone) {
  write_text(final_path(Tier::Light), "model");
  edit_settings([](settings::AppSettings& s) { s.selected_model = "ggml-small"; });
  make_manager();
  // Clearing an unknown id does not wait for onboarding; only choosing a new model does. The light
  // tier is on disk, so nothing but the unfinished guide keeps it from being selected.
  EXPECT_EQ(stored().selected_model, "");
  EXPECT_TRUE(
      log_.contains(kModelLog, spdlog::level::debug, "Skipping model auto-selection until onboarding is complete"));
}

TEST_F(CatalogueTest, WithBothTiersOnDiskTheLightTierIsSelected) {
  write_text(final_path(Tier::Strong), "model");
  write_text(final_path(Tier::Light), "model");
  edit_settings([](settings::AppSettings& s) { s.onboarding_completed = true; });
  make_manager();
  // The strong file was written first, so the choice does not follow the order in which the files
  // appeared.
  EXPECT_EQ(stored().selected_model, "tier-light");
}

// Only the light tier is on disk, yet the strong one stays selected: a selection is kept when the
// catalogue knows its id, whether or not its file has been downloaded.
TEST_F(CatalogueTest, AnExistingSelectionStays) {
  write_text(final_path(Tier::Light), "model");
  edit_settings([](settings::AppSettings& s) {
    s.selected_model = "tier-strong";
    s.onboarding_completed = true;
  });
  make_manager();
  EXPECT_EQ(stored().selected_model, "tier-strong");
}

TEST_F(CatalogueTest, FlagsComeFromTheModelsFolder) {
  write_text(final_path(Tier::Light), "model");
  // The length of the partial file is what partial_size reports, so an odd number is used that no
  // default would match.
  write_text(partial_path(Tier::Strong), std::string(1234, 'x'));
  auto manager = make_manager();
  const auto light = *manager->get_model_info("tier-light");
  const auto strong = *manager->get_model_info("tier-strong");
  EXPECT_TRUE(light.is_downloaded);
  EXPECT_EQ(light.partial_size, 0U);
  EXPECT_FALSE(strong.is_downloaded);
  EXPECT_EQ(strong.partial_size, 1234U);
}

TEST_F(CatalogueTest, AResourceModelOfOlderVersionsIsCopiedOnce) {
  const fs::path resource = temp_.path() / "resources" / "models" / "ggml-small.bin";
  write_text(resource, "bundled");
  auto with_resource = config();
  std::vector<std::string> asked;
  // Records each path it is asked for and answers without looking whether the file exists. It
  // refers to the local vector, which therefore has to outlive the managers built from this
  // configuration.
  with_resource.resolve_resource = [&](std::string_view relative) -> std::optional<fs::path> {
    asked.emplace_back(relative);
    return temp_.path() / "resources" / relative;
  };
  make_manager(with_resource);
  EXPECT_EQ(asked, std::vector<std::string>{"models/ggml-small.bin"});
  EXPECT_EQ(read_text(models_dir() / "ggml-small.bin"), "bundled");
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Migrating bundled model ggml-small.bin to user directory"));

  // The text differs from the bundled file, so a second copy at the next start would show as lost
  // user data.
  write_text(models_dir() / "ggml-small.bin", "the user's copy");
  make_manager(with_resource);
  EXPECT_EQ(read_text(models_dir() / "ggml-small.bin"), "the user's copy");
  // The copied file does not become a catalogue entry; the two tiers remain the whole list.
  EXPECT_EQ(make_manager(with_resource)->get_available_models().size(), 2U);
}

TEST_F(CatalogueTest, ConstructionFailsOnlyOnTheDataDirectoryAndTheModelsFolder) {
  auto no_dir = config();
  // The data directory is passed as a value or an error, and construction puts its own prefix
  // before the error's text.
  no_dir.app_data_dir = std::unexpected(Error{"no home"});
  auto failed = ModelManager::create(no_dir);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to get app data dir: no home");

  // A regular file where the data directory should be makes it impossible to create the models
  // folder below it.
  write_text(temp_.path() / "blocked", "a file, not a folder");
  auto blocked = config();
  blocked.app_data_dir = temp_.path() / "blocked";
  EXPECT_FALSE(ModelManager::create(blocked));
}

TEST_F(CatalogueTest, EngineCapabilitiesReplaceTheStartValues) {
  auto manager = make_manager();
  // Script variants fold into their base language: zh-Hans and zh-Hant become a single zh. Two
  // languages are left, which turns language selection on.
  manager->apply_engine_capabilities("tier-strong", true, false, false, {"en", "zh-Hans", "zh-Hant"});
  auto strong = *manager->get_model_info("tier-strong");
  EXPECT_EQ(strong.supported_languages, (std::vector<std::string>{"en", "zh"}));
  EXPECT_TRUE(strong.supports_language_selection);
  EXPECT_TRUE(strong.supports_streaming);
  EXPECT_FALSE(strong.supports_translation);
  EXPECT_FALSE(strong.supports_language_detection);

  // The flags are replaced and not merged, so streaming goes off again, and a single language
  // turns selection off.
  manager->apply_engine_capabilities("tier-strong", false, true, true, {"en"});
  strong = *manager->get_model_info("tier-strong");
  EXPECT_EQ(strong.supported_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(strong.supports_language_selection);

  // An empty list means the engine named no languages, and the list the entry already has is kept.
  manager->apply_engine_capabilities("tier-strong", false, true, true, {});
  EXPECT_EQ(manager->get_model_info("tier-strong")->supported_languages, std::vector<std::string>{"en"});

  // The whole catalogue is compared, because an unknown id must neither add an entry nor change an
  // existing one.
  const auto before = manager->get_available_models();
  manager->apply_engine_capabilities("ggml-small", true, true, true, {"de"});
  EXPECT_EQ(manager->get_available_models(), before);
}

// The processors a thread may run on, as the kernel keeps them for it.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A pid of 0 means the calling thread, so the answer depends on which thread calls this helper.
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  // The numbers may have gaps, for example 0 and 2 without 1, so the full range is scanned. The
  // test below takes its processors from this list for the same reason.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(PlatformTest, TheProcessorCountIsWhatTheCallerMayRunOnNotWhatTheMachineHas) {
  const auto allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(available_cpu_threads(), allowed.size());
  // A thread of its own, so the narrowing does not outlive the test.
  std::thread narrowed([&] {
    // On a machine with one allowed processor both counts are 1, and the second round repeats the
    // first.
    for (std::size_t count : {std::size_t{1}, std::min<std::size_t>(2, allowed.size())}) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
      // A failed assertion here returns from the lambda only, so the thread still ends and is
      // joined.
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      EXPECT_EQ(available_cpu_threads(), count);
    }
  });
  narrowed.join();
}

TEST(PlatformTest, InstalledMemoryIsTheKernelsTotalInBytes) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  // The kernel gives the total in units of mem_unit bytes. Widening before the multiplication
  // keeps the product from overflowing where unsigned long has 32 bits.
  EXPECT_EQ(installed_memory_bytes(), std::uint64_t{info.totalram} * info.mem_unit);
}

}  // namespace
}  // namespace parlavo::model::testing
