// Command mode on fieldapp under the test display: the scope the overlay
// shows while the user speaks, read through the accessibility bus; and one
// run whose instruction (scripted) is sent to the fake service's command
// editing, whose answer is pasted over the selection through the real paste
// entry.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery/command/command_records.hpp"
#include "delivery/fields/field_probes.hpp"
#include "dictation/command_run.hpp"
#include "overlay/recording_overlay.hpp"
#include "runtime/executor.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/accessible_focus.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/dictation/actions_ui_double.hpp"
#include "tests/dictation/instruction_sources_double.hpp"
#include "tests/hosted/support.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::dictation {
namespace {

using namespace std::chrono_literals;
using delivery::RestoreResult;
using parlavo::test::FieldApp;
using parlavo::test::FieldKind;

// Counts the overlay-mode events and lets the test wait for one.
struct ModeEvents {
  void emit() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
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

TEST(CommandModeOnTheDesktop, TheOverlayShowsWhatTheInstructionAppliesTo) {
  PARLAVO_REQUIRE_DESKTOP();
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::pair<int, int>> selection;
    std::optional<std::string> delivered;  // the last dictation's text
    std::string scope;
  };
  const std::vector<Case> cases{
      {"a selection", "say hello there", std::pair{4, 9}, "say hello there", "selection"},
      // An entry selects its whole text when it takes the focus: empty here.
      {"no selection, a dictation delivered", "", std::nullopt, "say hello there", "own"},
  };
  auto bus = test::bus_fields();
  auto executor = std::make_shared<Executor>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = FieldApp::start({.text = c.text, .selection = c.selection});
    ASSERT_TRUE(app) << app.error().message;
    // The scope is read once, through the bus, which learns of the new
    // application in its own time.
    ASSERT_TRUE(test::accessible_focus_shows(bus, c.text));
    auto events = std::make_shared<ModeEvents>();
    CommandModeConfig config;
    config.session = std::make_shared<overlay::CommandModeSession>();
    config.emit_overlay_mode = [events] { events->emit(); };
    config.executor = executor;
    config.run.records = std::make_shared<delivery::command_mode::CommandRecords>();
    if (c.delivered) config.run.records->set_last_delivered_text(*c.delivered);
    config.run.field.focus = std::make_shared<delivery::fields::AccessibleFocusedEditor>(bus);
    auto ports = make_command_mode_ports(config);

    ports->enter_command_overlay_mode();
    EXPECT_TRUE(config.session->active());
    EXPECT_FALSE(config.session->scope());
    ports->start_scope_detection();
    ASSERT_TRUE(events->wait_for(2)) << "the scope was never shown";
    EXPECT_EQ(config.session->scope(), c.scope);
  }
}

class CommandRunOnTheDesktop : public hosted_test::HostedFixture {};

TEST_F(CommandRunOnTheDesktop, TheSpokenInstructionEditsTheSelectionThroughTheService) {
  PARLAVO_REQUIRE_DESKTOP();
  fake_service::Action upper;
  upper.status = 200;
  upper.body = R"({"text":"HELLO","refined_by":"m1"})";
  script_action("POST", "/v1/command", upper);

  auto bus = test::bus_fields();
  delivery::x11::X11PasteRig rig(std::make_shared<delivery::fields::AccessibleFieldProbe>(bus));
  ASSERT_TRUE(rig.open());
  auto app = FieldApp::start({.kind = FieldKind::entry, .text = "say hello there", .selection = std::pair{4, 9}});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_TRUE(test::accessible_focus_shows(bus, "say hello there"));
  ASSERT_EQ(test::set_clipboard_text("previous"), 0);
  ASSERT_TRUE(delivery::x11::clipboard_reads("previous"));

  MainLoop loop;
  testing::RecordedCalls calls;
  auto ui = std::make_shared<testing::UiDouble>(calls);
  auto session = std::make_shared<overlay::CommandModeSession>();
  session->start();
  int mode_events = 0;
  std::vector<Notice> notices;
  delivery::command_mode::CommandModeContext run;
  run.records = std::make_shared<delivery::command_mode::CommandRecords>();
  run.field.focus = std::make_shared<delivery::fields::AccessibleFocusedEditor>(bus);
  run.field.input = rig.context->input;
  run.field.timer = rig.timer;
  run.field.post_to_main = [&loop](std::function<void()> job) {
    loop.post_to_main(std::move(job));
    return true;
  };
  delivery::field_write::join_paste_entry(run.field, rig.context);
  run.editor = make_hosted_command_editor(std::make_shared<hosted::ServiceContext>(context_));
  run.settings = [&rig] { return rig.settings; };
  run.clipboard = rig.clipboard;
  run.raise_notice = [&notices](Notice notice) { notices.push_back(std::move(notice)); };
  run.end_overlay = make_command_end_overlay(session, [&mode_events] { ++mode_events; }, ui);
  testing::ScriptedSources sources;
  sources.stream = "shout it";

  on_worker(loop, [&] {
    delivery::command_mode::run(run, [&] { return recognise_instruction(sources, "command_mode", 7); });
  });
  auto edited = (*app)->wait_for_text("say HELLO there");
  EXPECT_TRUE(edited) << edited.error().message;
  const auto sent = entries("/v1/command");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].body, R"({"text":"hello","instruction":"shout it","terms":[]})");
  EXPECT_EQ(run.records->last_edit(), (delivery::field_write::EditPair{"hello", "HELLO"}));
  EXPECT_TRUE(notices.empty()) << notices.front().body_key;
  // The overlay and tray leave the command-mode look.
  EXPECT_FALSE(session->active());
  EXPECT_EQ(mode_events, 1);
  EXPECT_EQ(calls.joined(), "overlay:hide tray:idle");
  for (auto result : rig.restore_results()) EXPECT_EQ(result, RestoreResult::Restored);
  EXPECT_EQ(test::clipboard_text(), "previous");
}

}  // namespace
}  // namespace parlavo::dictation
