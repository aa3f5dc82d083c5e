// `finish_onboarding` ends the first run once: the second call writes nothing.

#include <gtest/gtest.h>

#include "commands/type_registry.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;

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
  const auto written = std::filesystem::last_write_time(dir.path / "settings_store.json");
  EXPECT_EQ(call(), resolved("null"));
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(std::filesystem::last_write_time(dir.path / "settings_store.json"), written);
}

}  // namespace
}  // namespace parlavo::commands
