// Terminal emulators that no list names, on the test display with the
// accessibility bus: st (no accessibility, a pseudo-terminal) and VTE's
// widget (its element says it is a terminal) get the dictation through
// Ctrl+Shift+V, and an editor that holds a pseudo-terminal for a terminal
// panel, its text view focused, still gets Ctrl+V. A terminal whose program
// does not echo gives the user's clipboard back once it has read the
// dictation.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "delivery/fields/field_probes.hpp"
#include "delivery/paste_target.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/terminal_targets.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery::fields {
namespace {

using namespace std::chrono_literals;

// A GTK 3 window whose focused widget is VTE's terminal, pasting on
// Ctrl+Shift+V as terminal programs built on it do.
constexpr const char* kVteTerminal = R"(import sys, gi
gi.require_version('Gtk', '3.0')
gi.require_version('Vte', '2.91')
from gi.repository import Gtk, Gdk, GLib, Vte
win = Gtk.Window(title='parlavo-vte')
term = Vte.Terminal()
def keys(widget, event):
    mods = event.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
    if mods == Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK and event.keyval in (Gdk.KEY_V, Gdk.KEY_v):
        term.paste_clipboard()
        return True
    return False
term.connect('key-press-event', keys)
term.spawn_async(Vte.PtyFlags.DEFAULT, None, sys.argv[1:], None, GLib.SpawnFlags.SEARCH_PATH, None, None, -1, None, None)
win.add(term)
win.connect('destroy', Gtk.main_quit)
win.show_all()
term.grab_focus()
Gtk.main()
)";

// A GTK 3 editor that holds a pseudo-terminal's master side, as an editor
// with a terminal panel does; it writes its text to the file it is given
// whenever the text changes.
constexpr const char* kEditorWithPty = R"(import os, sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
master, slave = os.openpty()
out = sys.argv[1]
win = Gtk.Window(title='parlavo-editor')
view = Gtk.TextView()
buf = view.get_buffer()
def changed(b):
    with open(out + '.part', 'w') as f:
        f.write(b.get_text(b.get_start_iter(), b.get_end_iter(), True))
    os.replace(out + '.part', out)
buf.connect('changed', changed)
win.add(view)
win.connect('destroy', Gtk.main_quit)
win.show_all()
view.grab_focus()
Gtk.main()
)";

class TerminalPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DESKTOP();
    ASSERT_TRUE(rig_.open());
    rig_.settings.paste_method = settings::PasteMethod::Automatic;
    // What is checked is the method chosen, not the check's speed.
    rig_.context->nature = std::make_shared<AccessibleProgramNature>(bus_, 20s);
    ASSERT_EQ(test::set_clipboard_text("previous"), 0);
    ASSERT_TRUE(x11::clipboard_reads("previous"));
  }

  // The program of the window in front.
  pid_t front_pid() {
    const auto front = rig_.context->windows->foreground_window();
    return front ? rig_.context->windows->window_pid(*front).value_or(0) : 0;
  }

  std::shared_ptr<platform::atspi::DesktopFields> bus_ = test::bus_fields();
  x11::X11PasteRig rig_;
  parlavo::testing::TempDir dir_{"parlavo-terminal-paste"};
};

TEST_F(TerminalPaste, TerminalsOnNoListGetTheDictationByCtrlShiftV) {
  const std::string text = "Grüße an 5 € ";
  struct Case {
    const char* name;
    const char* title;  // or "class:" and its class
    std::function<std::vector<std::string>(const std::filesystem::path&)> command;
    delivery::FocusedRole role;
  };
  const std::vector<Case> cases{
      {"st", "^parlavo-st$",
       [&](const std::filesystem::path& out) {
         auto args = std::vector<std::string>{"env", "LC_ALL=C.UTF-8", "st", "-t", "parlavo-st", "-e"};
         for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
         return args;
       },
       delivery::FocusedRole::NoAccessibility},
      {"VTE", "^parlavo-vte$",
       [&](const std::filesystem::path& out) {
         auto args = std::vector<std::string>{"env", "LC_ALL=C.UTF-8", "/usr/bin/python3", "-c", kVteTerminal};
         for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
         return args;
       },
       delivery::FocusedRole::Terminal},
      // GNOME Console (GTK 4 and VTE): its focused element is a filler. Its
      // window has no X11 name: it is found by its class.
      {"kgx", "class:^kgx$",
       [&](const std::filesystem::path& out) {
         auto args = std::vector<std::string>{"env", "LC_ALL=C.UTF-8", "GSK_RENDERER=cairo", "kgx", "--"};
         for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
         return args;
       },
       delivery::FocusedRole::NotEditable},
      // cool-retro-term (Qt Quick): its window holds no focused element.
      {"cool-retro-term", "^parlavo-crt$",
       [&](const std::filesystem::path& out) {
         auto args = std::vector<std::string>{"env", "LC_ALL=C.UTF-8", "cool-retro-term",
                                              "--default-settings", "-T", "parlavo-crt", "-e"};
         for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
         return args;
       },
       delivery::FocusedRole::NotEditable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir_.path() / (std::string(c.name) + ".out");
    test::BackgroundProgram terminal(c.command(out));
    ASSERT_TRUE(terminal.started());
    const std::string_view title = c.title;
    if (title.starts_with("class:")) {
      ASSERT_EQ(test::run_tool({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--class",
                                std::string(title.substr(6)), "windowactivate", "--sync"}),
                0)
          << "the window was never made active";
    } else {
      ASSERT_TRUE(test::activate_window_titled(c.title)) << "the window was never made active";
    }
    ASSERT_TRUE(test::wait_for_file(out.string() + ".ready")) << "the terminal's shell never started";
    const pid_t pid = front_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(holds_pseudo_terminal_master(pid));
    // The focus has reached the accessibility bus.
    ASSERT_TRUE(test::wait_until([&] { return bus_->focused_role(pid, 5s) == c.role; }));

    auto pasted = rig_.paste(text);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(test::terminal_received(out), text);
    EXPECT_EQ(rig_.restore_results().size(), 1u);
  }
}

// The program in VTE's terminal has turned the echo off (a password
// prompt): the terminal reads the dictation, and its text, read on the
// accessibility bus, never shows it. The terminal took it all the same: the
// user's clipboard comes back once it has stopped asking, and the dictated
// secret does not stay on the clipboard.
TEST_F(TerminalPaste, ATerminalThatDoesNotEchoGivesTheClipboardBack) {
  const std::string text = "secret words ";
  const auto out = dir_.path() / "silent.out";
  // A prompt the field shows, then the bytes read without an echo; the
  // program stays, as a login does after its password.
  test::BackgroundProgram terminal(
      {"env", "LC_ALL=C.UTF-8", "/usr/bin/python3", "-c", kVteTerminal, "sh", "-c",
       "printf 'Password: '; stty raw -echo; : > \"$0.ready\"; dd bs=1 count=" + std::to_string(text.size()) +
           " of=\"$0.part\" 2>/dev/null; mv \"$0.part\" \"$0\"; exec sleep 60",
       out.string()});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(test::activate_window_titled("^parlavo-vte$")) << "the window was never made active";
  ASSERT_TRUE(test::wait_for_file(out.string() + ".ready")) << "the terminal's shell never started";
  const pid_t pid = front_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::wait_until([&] { return bus_->focused_role(pid, 5s) == delivery::FocusedRole::Terminal; }));

  parlavo::testing::LogCapture log;
  x11::X11PasteRig rig(std::make_shared<AccessibleFieldProbe>(bus_));
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = settings::PasteMethod::Automatic;
  rig.context->nature = std::make_shared<AccessibleProgramNature>(bus_, 20s);
  auto pasted = rig.paste(text);
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(test::terminal_received(out), text);
  EXPECT_EQ(rig.restore_results(), std::vector{delivery::RestoreResult::Restored});
  const auto lines = log.messages("parlavo_app_lib::paste_restore", spdlog::level::info);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("a terminal read the dictation without showing it"), std::string::npos)
      << lines.back();
  EXPECT_EQ(test::clipboard_text(), "previous");
  EXPECT_EQ(rig.left_on_clipboard, 0);
}

TEST_F(TerminalPaste, AnEditorHoldingAPseudoTerminalStillGetsCtrlV) {
  const auto out = dir_.path() / "editor.out";
  test::BackgroundProgram editor({"env", "LC_ALL=C.UTF-8", "/usr/bin/python3", "-c", kEditorWithPty, out.string()});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(test::activate_window_titled("^parlavo-editor$")) << "the editor's window was never made active";
  const pid_t pid = front_pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::wait_until([&] { return holds_pseudo_terminal_master(pid); })) << "the editor opened no pseudo-terminal";
  // The editor is on the accessibility bus.
  ASSERT_TRUE(
      test::wait_until([&] { return bus_->focused_role(pid, 5s) != delivery::FocusedRole::NoAccessibility; }));

  const std::string text = "Grüße an 5 € ";
  auto pasted = rig_.paste(text);
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_TRUE(test::wait_until([&] { return test::read_file(out) == text; })) << "the editor holds '" << test::read_file(out) << "'";
}

}  // namespace
}  // namespace parlavo::delivery::fields
