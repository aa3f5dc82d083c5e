// The desktop harness itself: fieldapp under the test display takes the
// focus, reports what arrives in its field and answers SIGUSR1 with its text.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/delivery/desktop_support.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::test {
namespace {

TEST(FieldAppHarness, TypedTextArrivesAndIsReadBackFromEachKindOfField) {
  PARLAVO_REQUIRE_DESKTOP();
  struct Case {
    FieldKind kind;
    std::string start;
    std::string typed;
    std::string expected;
  };
  const std::vector<Case> cases{
      {FieldKind::entry, "", "abc", "abc"},
      {FieldKind::text_view, "first line\nsecond", "X", "first line\nsecondX"},
      {FieldKind::password, "", "pw", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto app = FieldApp::start({.kind = c.kind, .text = c.start});
    ASSERT_TRUE(app) << app.error().message;
    auto start_text = (*app)->read_text();
    ASSERT_TRUE(start_text) << start_text.error().message;
    EXPECT_EQ(*start_text, c.start);
    // The text view puts its caret at the start: move it to the end first.
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+End"}), 0);
    ASSERT_EQ(run_tool({"xdotool", "type", c.typed}), 0);
    auto arrived = (*app)->wait_for_text(c.expected);
    EXPECT_TRUE(arrived) << arrived.error().message;
    auto text = (*app)->read_text();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(FieldAppHarness, AStartSelectionIsReplacedByTyping) {
  PARLAVO_REQUIRE_DESKTOP();
  for (auto kind : {FieldKind::entry, FieldKind::text_view}) {
    auto app = FieldApp::start({.kind = kind, .text = "say hello there", .selection = std::pair{4, 9}});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_EQ(run_tool({"xdotool", "type", "HELLO"}), 0);
    auto arrived = (*app)->wait_for_text("say HELLO there");
    EXPECT_TRUE(arrived) << arrived.error().message;
  }
}

}  // namespace
}  // namespace parlavo::test
