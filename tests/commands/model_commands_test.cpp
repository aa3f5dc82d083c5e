// The model and tier rows through the dispatcher, on the real model manager
// and recognition manager (no engine library: every load fails) in a temp
// data folder, with a fixed machine for the hardware profile.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "commands/machine_profile.hpp"
#include "commands/type_registry.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/word_lists.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

// Runs the model and tier commands against real managers whose surroundings are all fixed: an
// empty temporary folder, no resources, and a machine described by the test. The fixture manages
// the store first, then the machine profile, then the model manager, and last the recognition
// manager, which is given both the store and the models. Leaving out the profile or the managers
// produces the failure cases. The tests then compare tier offers, error labels and stored settings
// with what the commands answer.
constexpr std::uint64_t kGiB = 1ULL << 30;

transcribe_cpp::Device graphics_device(std::uint64_t memory) {
  transcribe_cpp::Device device;
  device.index = 1;
  device.name = "Vulkan0";
  device.description = "Test GPU";
  device.backend = "vulkan";
  device.total_memory = memory;
  return device;
}

struct Machine {
  std::vector<transcribe_cpp::Device> devices;
  model::MachineFacts facts;
};

// Turns the description into a live profile. Each lambda captures its part by value, so the
// readings stay valid after `machine` is gone. Devices and facts are separate sources, which lets
// a case vary one and keep the other.
std::shared_ptr<MachineProfile> fixed_machine(Machine machine) {
  auto gpus = std::make_shared<model::GpuDeviceList>([devices = machine.devices] { return devices; });
  return std::make_shared<MachineProfile>(gpus, [facts = machine.facts] { return facts; });
}

// An empty `machine` leaves the profile unmanaged so that a test can manage one of its own. With
// `with_managers` false the constructor stops after the store and the profile, and `models` and
// `recognition` stay null.
struct ModelFixture {
  explicit ModelFixture(std::optional<Machine> machine = Machine{}, bool with_managers = true) {
    settings::SettingsStoreConfig store_config;
    store_config.data_dir = dir.path;
    store = std::make_shared<settings::SettingsStore>(std::move(store_config));
    f.app->state().manage(store);
    if (machine) f.app->state().manage(fixed_machine(std::move(*machine)));
    if (!with_managers) return;
    model::ModelManagerConfig models_config;
    models_config.app_data_dir = dir.path;
    models_config.settings = store;
    // Every resource lookup comes back empty, so the results do not depend on files that happen to
    // lie on the test machine.
    models_config.resolve_resource = [](std::string_view) { return std::optional<std::filesystem::path>(); };
    auto created = model::ModelManager::create(std::move(models_config));
    EXPECT_TRUE(created) << created.error().message;
    models = *created;
    f.app->state().manage(models);
    transcription::TranscriptionManagerConfig config;
    config.settings = store;
    config.models = models;
    config.lexicons = std::make_shared<pipeline::LexiconStore>(
        [](std::string_view) -> std::optional<std::filesystem::path> { return std::nullopt; });
    // An hour is far longer than a test lasts, so the periodic idle check does not interfere.
    config.idle_check_interval = std::chrono::hours(1);
    recognition = transcription::TranscriptionManager::create(std::move(config));
    f.app->state().manage(recognition);
  }
  // Runs before the members are destroyed, so the recognition manager shuts down while the app,
  // the store, the models and the directory still exist. The pointer is null in a fixture without
  // managers.
  ~ModelFixture() {
    if (recognition) recognition->shutdown();
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("main").invoke(name, args);
    f.settle();
    return c.outcome();
  }
  // For calls that must succeed. A rejection marks the test as failed but its text is still
  // parsed; without an answer the result is JSON null.
  json value(std::string_view name, const json& args = json::object()) {
    const auto answer = call(name, args);
    EXPECT_TRUE(answer && answer->kind == fw::Answer::Kind::Resolved) << name;
    return answer ? json::parse(answer->text) : json();
  }

  // First member, hence destroyed last: the folder outlasts the app and the managers that work in
  // it.
  fw::testing::TempDir dir;
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<model::ModelManager> models;
  std::shared_ptr<transcription::TranscriptionManager> recognition;
};

// The offer follows the machine: a graphics device with enough video memory,
// or enough processor threads, on a machine with enough memory offers both
// tiers, the strong one recommended; otherwise only the light tier. The
// hardware profile is the same reading of the machine.
TEST(TierOptions, FollowTheMachineProfile) {
  struct Case {
    const char* what;
    Machine machine;
    std::vector<std::pair<std::string, bool>> offer;  // id, recommended
    json profile;
  };
  // Each machine lists its devices, then processor threads and memory in bytes. The profile counts
  // in units of 2^20 bytes, so 8 * kGiB becomes 8192 and 32 * kGiB becomes 32768. A device
  // reporting 0 bytes has a null `vram_mb`, not 0, and unknown facts are null as well; neither
  // keeps the strong tier out of the offer. In the last case 4 GiB of memory does, despite the 8
  // GiB device.
  const std::vector<Case> cases{
      {"strong machine",
       {{graphics_device(8 * kGiB)}, {16, 32 * kGiB}},
       {{"tier-strong", true}, {"tier-light", false}},
       {{"gpu", {{"name", "Test GPU"}, {"vram_mb", 8192}}}, {"cpu_threads", 16}, {"total_ram_mb", 32768}}},
      {"no graphics device, enough processor threads and memory",
       {{}, {16, 32 * kGiB}},
       {{"tier-strong", true}, {"tier-light", false}},
       {{"gpu", nullptr}, {"cpu_threads", 16}, {"total_ram_mb", 32768}}},
      {"no graphics device, two processor threads",
       {{}, {2, 32 * kGiB}},
       {{"tier-light", true}},
       {{"gpu", nullptr}, {"cpu_threads", 2}, {"total_ram_mb", 32768}}},
      {"graphics device reporting no memory, machine facts unknown",
       {{graphics_device(0)}, {std::nullopt, std::nullopt}},
       {{"tier-strong", true}, {"tier-light", false}},
       {{"gpu", {{"name", "Test GPU"}, {"vram_mb", nullptr}}}, {"cpu_threads", nullptr}, {"total_ram_mb", nullptr}}},
      {"little memory",
       {{graphics_device(8 * kGiB)}, {4, 4 * kGiB}},
       {{"tier-light", true}},
       {{"gpu", {{"name", "Test GPU"}, {"vram_mb", 8192}}}, {"cpu_threads", 4}, {"total_ram_mb", 4096}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each case means an empty model folder, which is why no tier is installed
    // or active below.
    ModelFixture m(c.machine);
    const auto options = m.value("tier_options");
    // The sizes must agree before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(options.size(), c.offer.size());
    for (std::size_t i = 0; i < c.offer.size(); ++i) {
      EXPECT_EQ(options[i]["id"], c.offer[i].first);
      EXPECT_EQ(options[i]["recommended"], c.offer[i].second);
      EXPECT_EQ(options[i]["installed"], false);
      EXPECT_EQ(options[i]["active"], false);
    }
    EXPECT_EQ(m.value("get_hardware_profile"), c.profile);
  }
}

// A tier row answers only its labels: the model manager's own class words,
// and for anything else (no manager, a body that throws) the row's
// catch-all label, never a sentence.
TEST(TierRows, AnswerOnlyTheirLabels) {
  ModelFixture m;
  EXPECT_EQ(m.call("tier_activate", {{"tierId", "tier-light"}}), rejected("not_installed"));
  // Tier ids are case-sensitive: the capital T alone makes this one unknown, while the correctly
  // spelled id above gets as far as the installation check.
  EXPECT_EQ(m.call("tier_delete", {{"tierId", "Tier-light"}}), rejected("unknown_tier"));
  EXPECT_EQ(m.call("local_recognition_is_possible"), resolved("false"));

  ModelFixture bare(Machine{}, /*with_managers=*/false);
  const std::vector<std::pair<const char*, const char*>> catch_all{
      {"tier_options", "not_installed"},         {"local_recognition_is_possible", "not_installed"},
      {"tier_download", "download_failed"},      {"tier_cancel_download", "cancel_failed"},
      {"tier_activate", "activation_failed"},    {"tier_delete", "delete_failed"},
  };
  for (const auto& [name, label] : catch_all) {
    // All six rows get the same arguments, so the label differs by row and not by input.
    EXPECT_EQ(bare.call(name, {{"tierId", "tier-light"}}), rejected(label)) << name;
  }

  // No profile is managed here, which leaves its place free for the one that throws.
  ModelFixture throwing(std::nullopt);
  throwing.f.app->state().manage(std::make_shared<MachineProfile>(
      std::make_shared<model::GpuDeviceList>([]() -> std::vector<transcribe_cpp::Device> {
        throw std::runtime_error("the engine's back ends broke down");
      })));
  // Both rows meet the same exception. The tier row reduces it to its label, whereas the hardware
  // row passes the message on.
  EXPECT_EQ(throwing.call("tier_options"), rejected("not_installed"));
  EXPECT_EQ(throwing.call("get_hardware_profile"),
            rejected("command get_hardware_profile failed: the engine's back ends broke down"));
}

// The loaded-model rows and the catalogue queries answer in their forms; the
// unload timeout refuses names that are not among its eight.
TEST(ModelRows, AnswerInTheirForms) {
  ModelFixture m;
  EXPECT_EQ(m.call("get_model_load_status"), resolved(R"({"is_loaded":false,"current_model":null})"));
  EXPECT_EQ(m.call("unload_model_manually"), resolved("null"));
  EXPECT_EQ(m.call("get_transcription_model_status"), resolved("null"));
  const auto models = m.value("get_available_models");
  // The index used below is valid only with this size, and the order counts: the light tier comes
  // first.
  ASSERT_EQ(models.size(), 2U);
  EXPECT_EQ(models[0]["id"], "tier-light");
  EXPECT_EQ(m.value("get_model_info", {{"modelId", "tier-strong"}})["id"], "tier-strong");
  EXPECT_EQ(m.call("get_model_info", {{"modelId", "nope"}}), resolved("null"));
  EXPECT_EQ(m.value("get_available_accelerators")["gpu_devices"].size(), 0U);

  // The accepted name is all lower case; `Sec15`, spelled like the enumerator, is refused further
  // down.
  EXPECT_EQ(m.call("set_model_unload_timeout", {{"timeout", "sec15"}}), resolved("null"));
  EXPECT_EQ(m.store->get_settings().model_unload_timeout, settings::ModelUnloadTimeout::Sec15);
  const auto refused = m.call("set_model_unload_timeout", {{"timeout", "Sec15"}});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->text.starts_with(R"("invalid args `timeout` for command `set_model_unload_timeout`)"))
      << refused->text;
  // A refused name must leave the earlier value in place.
  EXPECT_EQ(m.store->get_settings().model_unload_timeout, settings::ModelUnloadTimeout::Sec15);

  ModelFixture bare(Machine{}, /*with_managers=*/false);
  EXPECT_EQ(bare.call("get_model_load_status"),
            rejected("managed state `recognition` for command `get_model_load_status` is missing"));
}

}  // namespace
}  // namespace parlavo::commands
