// The history rows through the dispatcher on a real history.db.

#include <gtest/gtest.h>

#include "commands/history_adapters.hpp"
#include "commands/type_registry.hpp"
#include "managers/history/startup.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

// Builds an app over a temporary directory with a settings store and a history manager that
// announces its changes through the app's event hub. The main page is subscribed to the update
// event and the fixture settled before a test issues its first command, so whatever the page has
// received afterwards comes from the commands under test. Each call is settled too, which lets
// events arrive before they are counted.
struct HistoryFixture {
  HistoryFixture() {
    commands::mount_event_names(*f.app);
    settings::SettingsStoreConfig config;
    config.data_dir = dir.path;
    auto store = std::make_shared<settings::SettingsStore>(std::move(config));
    f.app->state().manage(store);
    auto created = history::create_history_manager(
        dir.path, {{}, {}, store, std::make_shared<HubHistoryEvents>(*f.app)});
    EXPECT_TRUE(created) << created.error().message;
    if (created) f.app->state().manage(*created);
    f.host->page("main").listen("history-update-payload", 1);
    f.settle();
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("main").invoke(name, args);
    f.settle();
    return c.outcome();
  }
  fw::testing::TempDir dir;
  fw::testing::AppFixture f{build_type_registry().command_handler()};
};

TEST(HistoryCommands, AnswerInTheirFormsAndAnnounceOneClear) {
  HistoryFixture h;
  EXPECT_EQ(h.call("get_history_entries", {{"cursor", nullptr}, {"limit", 10}}),
            resolved(R"({"entries":[],"has_more":false,"total":0})"));
  // The answer is a count, and clearing an empty history still succeeds with 0 and still announces
  // itself.
  EXPECT_EQ(h.call("clear_history"), resolved("0"));
  const auto& received = h.f.host->page("main").received();
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "history-update-payload");
  EXPECT_EQ(received[0].payload.text, R"({"action":"cleared"})");
  // The id has to be a JSON number: the string "7" is refused while the arguments are read.
  EXPECT_EQ(h.call("delete_history_entry", {{"id", "7"}}),
            rejected("invalid args `id` for command `delete_history_entry`: invalid type: string \"7\", expected i64"));
}

TEST(HistoryCommands, WithoutTheManagerTheStateErrorNamesIt) {
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  auto c = f.host->page("main").invoke("clear_history", json::object());
  f.settle();
  EXPECT_EQ(c.outcome(), rejected("managed state `history` for command `clear_history` is missing"));
}

}  // namespace
}  // namespace parlavo::commands
