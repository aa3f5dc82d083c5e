// The window and notice commands through the dispatcher.

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/type_registry.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

struct FailingPaster final : TranscriptPaster {
  void paste_transcript(const std::string& text, std::function<void(Status)> done) override {
    attempts.push_back(text);
    if (on_paste) on_paste();
    done(fail("no focused window"));
  }
  std::vector<std::string> attempts;
  std::function<void()> on_paste;
};

struct AppCommandsFixture {
  // The members are initialised before this body runs, so the pointers are set although they are
  // declared after the app. The paster names its interface explicitly, since deduction would
  // register it as FailingPaster.
  AppCommandsFixture() {
    f.app->state().manage(held);
    f.app->state().manage<TranscriptPaster>(paster);
    f.app->state().manage(alive);
  }
  // Settling before the outcome is read lets work queued by the command finish, so one call covers
  // the whole round trip.
  std::optional<fw::Answer> call(std::string_view window, std::string_view name, const json& args = json::object()) {
    auto c = f.host->page(std::string(window)).invoke(name, args);
    f.settle();
    return c.outcome();
  }
  fw::testing::AppFixture f{build_type_registry().command_handler()};
  std::shared_ptr<HeldBackTranscript> held = std::make_shared<HeldBackTranscript>();
  std::shared_ptr<FailingPaster> paster = std::make_shared<FailingPaster>();
  std::shared_ptr<MainWindowAlive> alive = std::make_shared<MainWindowAlive>();
};

const json kInsert = {{"action", "insert_held_back_transcript"}};

// A paste that fails leaves the transcript for another press.
TEST(HeldBackTranscript, AFailedPasteKeepsTheTranscript) {
  AppCommandsFixture a;
  a.held->hold("keep me");
  // The page gets a plain null although the paste failed; what remains in the holder is the only
  // trace of the failure checked here.
  EXPECT_EQ(a.call("notice_overlay", "perform_notice_action", kInsert), resolved("null"));
  EXPECT_EQ(a.paster->attempts, std::vector<std::string>{"keep me"});
  EXPECT_EQ(a.held->peek(), "keep me");
}

// ...unless a newer transcript was held while the paste ran: the newer stays.
TEST(HeldBackTranscript, ANewerTranscriptIsNotReplacedByTheFailedOne) {
  AppCommandsFixture a;
  a.held->hold("old");
  // The hook swaps the text during the paste, so putting "old" back afterwards without checking
  // would overwrite "new".
  a.paster->on_paste = [&] { a.held->hold("new"); };
  EXPECT_EQ(a.call("notice_overlay", "perform_notice_action", kInsert), resolved("null"));
  EXPECT_EQ(a.held->peek(), "new");
  // With nothing held the button does nothing.
  AppCommandsFixture empty;
  EXPECT_EQ(empty.call("notice_overlay", "perform_notice_action", kInsert), resolved("null"));
  EXPECT_TRUE(empty.paster->attempts.empty());
}

TEST(NoticeActions, NavigationReachesTheMainWindowOnly) {
  AppCommandsFixture a;
  // All three windows subscribe, so silence in the overlays shows that the event was aimed at the
  // main window, not that nobody was listening there.
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) a.f.host->page(label).listen("open-account", 1);
  a.f.settle();
  EXPECT_EQ(a.call("notice_overlay", "perform_notice_action", {{"action", "open_account"}}), resolved("null"));
  ASSERT_EQ(a.f.host->page("main").received().size(), 1u);
  EXPECT_EQ(a.f.host->page("main").received()[0].payload.text, "null");
  EXPECT_TRUE(a.f.host->page("recording_overlay").received().empty());
  EXPECT_TRUE(a.f.host->page("notice_overlay").received().empty());
  // Action names are matched with case, so a capital O is refused while the arguments are decoded.
  EXPECT_EQ(a.call("notice_overlay", "perform_notice_action", {{"action", "Open_account"}}),
            rejected("invalid args `action` for command `perform_notice_action`: unknown variant `Open_account`, expected "
                     "one of `check_microphone`, `open_account`, `insert_held_back_transcript`, `show_update`, "
                     "`open_recognition`"));
}

TEST(MainWindowAlive, CountsOnlyTheMainWindow) {
  AppCommandsFixture a;
  // The overlay's call still succeeds with null; it just leaves the flag unset.
  EXPECT_EQ(a.call("recording_overlay", "main_window_alive"), resolved("null"));
  EXPECT_FALSE(a.alive->value.load());
  EXPECT_EQ(a.call("main", "main_window_alive"), resolved("null"));
  EXPECT_TRUE(a.alive->value.load());
}

// The sidebar's help entry runs the tray's help routine; before the tray
// exists it answers without opening anything.
TEST(OpenHelp, RunsTheTraysHelpRoutine) {
  struct CountingHelp final : HelpPage {
    void open_help_page() override { ++opened; }
    int opened = 0;
  };
  // This app has no HelpPage in its state, which stands for the time before the tray exists.
  AppCommandsFixture bare;
  EXPECT_EQ(bare.call("main", "open_help"), resolved("null"));
  AppCommandsFixture a;
  auto help = std::make_shared<CountingHelp>();
  // Registered under the interface, because deduction would file it under the local CountingHelp
  // type.
  a.f.app->state().manage<HelpPage>(help);
  EXPECT_EQ(a.call("main", "open_help"), resolved("null"));
  EXPECT_EQ(help->opened, 1);
}

}  // namespace
}  // namespace parlavo::commands
