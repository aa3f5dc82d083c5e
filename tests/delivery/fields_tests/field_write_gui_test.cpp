// The field-write readers on fieldapp through the accessibility bus: the
// selection, and the text before the caret (none while something is selected
// or when fewer characters stand there).

#include <gtest/gtest.h>

#include "delivery/fields/field_probes.hpp"
#include "tests/delivery/accessible_focus.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::delivery::fields {
namespace {

using test::FieldApp;
using test::FieldKind;
using test::run_tool;

TEST(FieldWriteReaders, SelectionAndTextBeforeTheCaret) {
  PARLAVO_REQUIRE_DESKTOP();
  auto bus = test::bus_fields();
  AccessibleFocusedEditor editor(bus);
  for (auto kind : {FieldKind::entry, FieldKind::text_view}) {
    SCOPED_TRACE(kind == FieldKind::entry ? "entry" : "text view");
    {
      auto app = FieldApp::start({.kind = kind, .text = "say hello there", .selection = std::pair{4, 9}});
      ASSERT_TRUE(app) << app.error().message;
      // The bus learns of a new application in its own time.
      ASSERT_TRUE(test::accessible_focus_shows(bus, "say hello there"));
      auto element = editor.focused_element();
      ASSERT_TRUE(element);
      EXPECT_EQ(element->selected_text(), "hello");
      EXPECT_EQ(element->text_before_caret(3), std::nullopt);
    }
    auto app = FieldApp::start({.kind = kind, .text = "say Grüße"});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(test::accessible_focus_shows(bus, "say Grüße"));
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+End"}), 0);
    ASSERT_TRUE(test::accessible_caret_after(bus, "Grüße")) << "the caret never reached the end";
    auto element = editor.focused_element();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->selected_text(), std::nullopt);
    EXPECT_EQ(element->text_before_caret(5), "Grüße");
    EXPECT_EQ(element->text_before_caret(10), std::nullopt);
  }
}

}  // namespace
}  // namespace parlavo::delivery::fields
