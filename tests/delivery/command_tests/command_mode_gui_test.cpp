// Command mode and its undo on fieldapp under the test display: the scope
// read through the accessibility bus, the edit pasted through the real paste
// entry (X11 clipboard, XTest keys), the undo by Backspaces right after the
// edit or by a search of the field once the caret has moved. The editing
// service is a double.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "delivery/command/command_mode.hpp"
#include "delivery/fields/field_probes.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/accessible_focus.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::delivery::command_mode {
namespace {

using test::FieldApp;
using test::FieldKind;

// Upper-cases "hello", as asked.
class UpperCaseEditor final : public CommandEditor {
 public:
  std::expected<CommandAnswer, RefineError> command(const CommandRequest& request) override {
    requests.push_back(request);
    if (request.text != "hello") return std::unexpected(RefineError::UnusableAnswer);
    return CommandAnswer{"HELLO", "double"};
  }
  std::vector<CommandRequest> requests;
};

// Runs `job` on a worker while this thread is the main thread that pastes.
template <class F>
void on_worker(MainLoop& loop, F job) {
  auto done = std::async(std::launch::async, [&] {
    job();
    loop.post_to_main([&] { loop.quit(); });
  });
  loop.run();
  done.get();
}

// How many pastes so far reached their keystroke too late to put the
// user's clipboard back (a loaded machine: the keystroke 1 s or more after
// the paste began, or a guard that overran). Such a paste leaves its text on
// the clipboard by design, so that a target that is behind cannot paste the
// old content; the next paste saves that text and restores it.
std::size_t late_pastes(const parlavo::testing::LogCapture& captured) {
  std::size_t late = 0;
  for (const auto& line : captured.messages("parlavo_app_lib::clipboard", spdlog::level::warn)) {
    if (line.starts_with("Paste reached the keystroke")) ++late;
  }
  return late;
}

TEST(CommandModeOnTheDesktop, EditsTheSelectionAndTakesTheEditBack) {
  PARLAVO_REQUIRE_DESKTOP();
  struct Case {
    const char* name;
    FieldKind kind;
    bool move_caret;  // before the undo: the edit is then found by a search
    std::string before = "say ";  // the text before "hello"
  };
  const std::vector<Case> cases = {
      {"entry, caret after the edit", FieldKind::entry, false},
      {"entry, caret moved", FieldKind::entry, true},
      {"text view, caret moved", FieldKind::text_view, true},
      // Selected by character offsets, not bytes.
      {"entry, caret moved, umlauts before the edit", FieldKind::entry, true, "süß "},
  };
  auto bus = test::bus_fields();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    x11::X11PasteRig rig(std::make_shared<fields::AccessibleFieldProbe>(bus));
    ASSERT_TRUE(rig.open());
    auto app = FieldApp::start({.kind = c.kind, .text = c.before + "hello there", .selection = std::pair{4, 9}});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(test::accessible_focus_shows(bus, c.before + "hello there"));
    // xclip takes the clipboard in the background after it returned. With
    // words of its own the case waits for its own xclip: an xclip an earlier
    // test left serving the same words would let it start at once, and its
    // own xclip would then take the clipboard in the middle of the case.
    const auto users_clipboard = "previous " + std::to_string(::getpid()) + "-" + std::to_string(&c - cases.data());
    ASSERT_EQ(test::set_clipboard_text(users_clipboard), 0);
    ASSERT_TRUE(x11::clipboard_reads(users_clipboard));
    parlavo::testing::LogCapture captured;
    std::string clipboard_after = users_clipboard;

    MainLoop loop;
    auto editor = std::make_shared<UpperCaseEditor>();
    std::vector<recording::Notice> notices;
    CommandModeContext context;
    context.records = std::make_shared<CommandRecords>();
    context.field.focus = std::make_shared<fields::AccessibleFocusedEditor>(bus);
    context.field.input = rig.context->input;
    context.field.timer = rig.timer;
    context.field.post_to_main = [&loop](std::function<void()> job) {
      loop.post_to_main(std::move(job));
      return true;
    };
    field_write::join_paste_entry(context.field, rig.context);
    context.editor = editor;
    context.settings = [&rig] { return rig.settings; };
    context.clipboard = rig.clipboard;
    context.raise_notice = [&notices](recording::Notice notice) { notices.push_back(std::move(notice)); };

    on_worker(loop, [&] { run(context, [] { return Instruction{Instruction::Kind::Heard, "shout it", {}}; }); });
    auto edited = (*app)->wait_for_text(c.before + "HELLO there");
    EXPECT_TRUE(edited) << edited.error().message;
    ASSERT_EQ(editor->requests.size(), 1u);
    EXPECT_EQ(editor->requests[0].instruction, "shout it");
    EXPECT_EQ(context.records->last_edit(), (field_write::EditPair{"hello", "HELLO"}));
    const auto late_before_undo = late_pastes(captured);
    if (late_before_undo > 0) clipboard_after = "HELLO";

    if (c.move_caret) {
      ASSERT_EQ(test::run_tool({"xdotool", "key", "ctrl+End"}), 0);
      // The key reaches the field in its own time: the undo starts once the
      // caret stands at the end, not while the key may still move it.
      ASSERT_TRUE(test::accessible_caret_after(bus, "there")) << "the caret never reached the end";
    }
    on_worker(loop, [&] { undo(context); });
    if (late_pastes(captured) > late_before_undo) clipboard_after = "hello";
    auto restored = (*app)->wait_for_text(c.before + "hello there");
    EXPECT_TRUE(restored) << restored.error().message;
    EXPECT_FALSE(context.records->last_edit());
    EXPECT_EQ(context.records->last_delivered_text(), "hello");
    EXPECT_TRUE(notices.empty()) << notices.front().body_key;

    // A paste whose guard overran withdraws its own restore, and a paste
    // takes over the restore of the one before while that still waits.
    for (auto result : rig.restore_results()) {
      EXPECT_TRUE(result == RestoreResult::Restored || result == RestoreResult::Withdrawn) << static_cast<int>(result);
    }
    EXPECT_EQ(test::clipboard_text(), clipboard_after);
  }
}

}  // namespace
}  // namespace parlavo::delivery::command_mode
