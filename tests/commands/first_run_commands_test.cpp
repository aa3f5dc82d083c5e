// `finish_onboarding` ends the first run once: the second call writes nothing;
// the dictation gate is applied again as the guide ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/type_registry.hpp"
#include "managers/account/app_gate.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;

// Drives `finish_onboarding` through the main page of an app fixture and checks both its answer
// and what it leaves behind. The first test calls it without a settings store, then twice with
// one, and compares the write time of settings_store.json to show that the repeated call leaves
// the file alone. The second manages a store and a gate side by side and learns from the gate's
// services double whether the shortcuts were initialised. In both, the command is invoked, the
// fixture settled, and only then the outcome read.
TEST(FinishOnboarding, MarksTheFirstRunFinishedOnce) {
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  const auto call = [&] {
    auto c = f.host->page("main").invoke("finish_onboarding", nlohmann::json::object());
    f.settle();
    return c.outcome();
  };
  EXPECT_EQ(call(), rejected("managed state `settings` for command `finish_onboarding` is missing"));
  fw::testing::TempDir dir;
  settings::SettingsStoreConfig config;
  config.data_dir = dir.path;
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  f.app->state().manage(store);
  ASSERT_FALSE(store->get_settings().onboarding_completed);
  EXPECT_EQ(call(), resolved("null"));
  EXPECT_TRUE(store->get_settings().onboarding_completed);
  ASSERT_TRUE(store->flush());
  // The flush above puts the first call's change on disk, so this is the time of a finished write.
  // Without it a delayed write could land later and look like one made by the second call.
  const auto written = std::filesystem::last_write_time(dir.path / "settings_store.json");
  EXPECT_EQ(call(), resolved("null"));
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(std::filesystem::last_write_time(dir.path / "settings_store.json"), written);
}

// The keyboard side of the gate: what a gate application asked of it.
class Keys final : public account::GateServices {
 public:
  explicit Keys(std::shared_ptr<settings::SettingsStore> store) : store_(std::move(store)) {}
  bool onboarding_completed() override { return store_->get_settings().onboarding_completed; }
  bool shortcuts_initialised() override { return initialised; }
  Result<std::vector<std::string>> register_all_shortcuts() override { return std::vector<std::string>{}; }
  Status init_shortcuts() override {
    initialised = true;
    return {};
  }
  void unregister_all_shortcuts() override {}
  bool update_tray_menu() override { return false; }
  Status apply_microphone_mode() override { return {}; }
  Status emit_gate_changed(account::DictationGate) override { return {}; }
  // Atomic because the gate's work can run on its own threads while the test thread reads the
  // flag.
  std::atomic<bool> initialised = false;

 private:
  std::shared_ptr<settings::SettingsStore> store_;
};

// A gate change during the guide took the hotkeys off and kept their mark;
// finishing the guide applies the gate, which brings them back.
TEST(FinishOnboarding, AppliesTheGateOnceTheGuideIsDone) {
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  fw::testing::TempDir dir;
  settings::SettingsStoreConfig config;
  config.data_dir = dir.path;
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  // The double reads the same store the command writes, so the gate sees the guide as finished as
  // soon as the setting changes.
  auto keys = std::make_shared<Keys>(store);
  auto gate = std::make_shared<account::AppGate>(nullptr, keys);
  f.app->state().manage(store);
  f.app->state().manage(gate);
  gate->apply_gate();
  ASSERT_FALSE(keys->initialised) << "the guide is still running";

  auto c = f.host->page("main").invoke("finish_onboarding", nlohmann::json::object());
  f.settle();
  EXPECT_EQ(c.outcome(), resolved("null"));
  // The command's answer alone does not show that the gate's threads are done, so the flag is read
  // only after they have ended.
  ASSERT_TRUE(gate->wait_for_gate_threads(std::chrono::seconds(10)));
  EXPECT_TRUE(keys->initialised);
}

}  // namespace
}  // namespace parlavo::commands
