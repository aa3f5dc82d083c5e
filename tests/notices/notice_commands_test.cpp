// The notice rows of the command table on the card worker.

#include <gtest/gtest.h>

#include "commands/type_registry.hpp"
#include "notices/notice_center.hpp"
#include "notices/notice_json.hpp"
#include "notices/virtual_timeline.hpp"
#include "overlay/fake_desktop.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::notices {
namespace {

using fw::testing::resolved;
using nlohmann::json;

// Drives the notice commands against a real NoticeCenter on a fake desktop. A test raises a card
// on the center, invokes commands as the notice_overlay page and reads the effects back from the
// desktop's log. Monitor and pointer are set before the center starts, so a card has a screen to
// be placed on.
struct NoticeRows : ::testing::Test {
  NoticeRows() {
    desktop->set_monitors({overlay::testing::full_hd()});
    desktop->set_pointer(fw::PointPx{1, 1});
    center->create_notice_overlay();
    center->start();
    // Puts the center into the app's state, the one step of this setup that the test without a
    // worker does without while using the same command handler.
    f.app->state().manage(center);
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("notice_overlay").invoke(name, args);
    f.settle();
    return c.outcome();
  }
  std::vector<std::string> bounds() const {
    std::vector<std::string> out;
    for (const auto& line : desktop->texts())
      if (line.starts_with("bounds")) out.push_back(line);
    return out;
  }

  std::shared_ptr<overlay::testing::FakeDesktop> desktop = std::make_shared<overlay::testing::FakeDesktop>();
  // No test here calls advance(), so time stands still for the center and a card's lifetime cannot
  // run out halfway through a test.
  std::shared_ptr<testing::VirtualTimeline> timeline = std::make_shared<testing::VirtualTimeline>();
  std::shared_ptr<NoticeCenter> center = std::make_shared<NoticeCenter>(desktop, timeline);
  fw::testing::AppFixture f{commands::build_type_registry().command_handler()};
  NoticeIds ids;
};

TEST_F(NoticeRows, CurrentNoticeAnswersTheCardOnScreenAndDismissHidesIt) {
  EXPECT_EQ(call("current_notice"), resolved("null"));
  auto card =
      Notice::make(NoticeLevel::Warning, "notice.heldBackTitle", "notice.heldBackBody", {{"app", "Editor"}}, ids);
  card.action = NoticeAction{NoticeActionId::InsertHeldBackTranscript, "notice.insertAnyway"};
  center->raise(card);
  ASSERT_TRUE(desktop->wait_for("emit show-notice " + notice_json(card)));
  EXPECT_EQ(call("current_notice"), resolved(notice_json(card)));

  // A foreign id is answered with null just like the matching one, so the reply does not tell
  // whether a card went down. The hide-notice line and the null from current_notice show that.
  EXPECT_EQ(call("dismiss_notice", {{"id", card.id + 1}}), resolved("null"));
  EXPECT_EQ(call("dismiss_notice", {{"id", card.id}}), resolved("null"));
  ASSERT_TRUE(desktop->wait_for("emit hide-notice null"));
  EXPECT_EQ(call("current_notice"), resolved("null"));
}

TEST_F(NoticeRows, FitNoticeToCardSizesThePlacedWindowAndNothingBefore) {
  EXPECT_EQ(call("fit_notice_to_card", {{"height", 60}}), resolved("null"));
  EXPECT_TRUE(bounds().empty());
  const auto card = Notice::make(NoticeLevel::Info, "notice.t", "", {}, ids);
  center->raise(card);
  ASSERT_TRUE(desktop->wait_for("emit show-notice " + notice_json(card)));
  for (const double height : {0.0, 12.2, 500.0}) {
    EXPECT_EQ(call("fit_notice_to_card", {{"height", height}}), resolved("null"));
  }
  // The first line comes from raising the card, the other three from the fits. The bottom edge
  // stays at 1080 - 16 = 1064 while the height changes: 12.2 becomes 37 high, so the top is 1064 -
  // 37 = 1027. The log is read without a wait, so a fit must be done before its call is answered.
  EXPECT_EQ(bounds(), (std::vector<std::string>{
                          "bounds 1540,890 364x174 notice_overlay",
                          "bounds 1540,1039 364x25 notice_overlay",
                          "bounds 1540,1027 364x37 notice_overlay",
                          "bounds 1540,890 364x174 notice_overlay",
                      }));
}

TEST(NoticeRowsWithoutWorker, AnswerWithoutACard) {
  fw::testing::AppFixture f{commands::build_type_registry().command_handler()};
  const auto call = [&](std::string_view name, const json& args) {
    auto c = f.host->page("notice_overlay").invoke(name, args);
    f.settle();
    return c.outcome();
  };
  EXPECT_EQ(call("current_notice", json::object()), resolved("null"));
  EXPECT_EQ(call("dismiss_notice", {{"id", 1}}), resolved("null"));
  EXPECT_EQ(call("fit_notice_to_card", {{"height", 1}}), resolved("null"));
}

}  // namespace
}  // namespace parlavo::notices
