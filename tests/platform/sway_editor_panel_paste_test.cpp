// The paste entry on the sway test desktop into Kate with its terminal panel
// open, as the program runs there: Kate starts after the program has turned
// the session's accessibility switch on (sway leaves it off, and a Qt
// editor off the bus that holds a pseudo-terminal looks like a terminal), so
// its text gets the dictation by Ctrl+V; then the panel, focused, gets each
// of five dictations in a row by Ctrl+Shift+V, with the terminal check's own
// time, not the ^V that Ctrl+V is there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/focused_field.hpp"
#include "delivery/paste.hpp"
#include "platform/session.hpp"
#include "platform/sway/sway_window_system.hpp"
#include "platform/sway/sway_windows.hpp"
#include "platform/wayland/accessibility_request.hpp"
#include "platform/wayland_desktop.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/terminal_targets.hpp"
#include "tests/platform/platform_test_support.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/sway_support.hpp"

namespace parlavo::platform {
namespace {

using namespace std::chrono_literals;

// The paste entry as the program builds it on sway, with the terminal
// check's own time; the restore is not what is checked here.
class SwayTerminalCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_SWAY();
    test::enter_sway();
    if (HasFatalFailure()) return;
    bus_ = test::bus_fields();
    auto user = test::KwinKeyboard::start_sway("us");
    ASSERT_TRUE(user) << user.error().message;
    user_ = std::move(*user);
    const auto env = read_session_env();
    auto desktop = WaylandDesktop::open(choose(env, probe(env)));
    ASSERT_TRUE(desktop) << desktop.error().message;
    desktop_ = std::move(*desktop);
    EXPECT_EQ(wayland::ask_for_accessibility().value_or(wayland::AccessibilitySwitch::TurnedOn),
              wayland::AccessibilitySwitch::AlreadyOn)
        << "the session's accessibility was not switched on";
    ASSERT_TRUE(wait_for([&] { return desktop_->layout->loaded(); })) << "no keymap from the seat";
    auto windows = sway::SwayWindows::start();
    ASSERT_TRUE(windows) << windows.error().message;
    windows_ = std::move(*windows);
    auto factory = key_factory(*desktop_);
    auto keys = factory();
    ASSERT_TRUE(keys) << keys.error().message;
    auto clipboard = desktop_->clipboard_port();
    ASSERT_TRUE(clipboard);
    auto timer = std::make_shared<delivery::SystemTimer>();
    auto on_loop = std::make_shared<delivery::MainLoopTimer>([this](delivery::Duration delay, std::function<void()> task) {
      loop_.post_after(delay, std::move(task));
      return true;
    });
    context_ = {.timer = timer,
                .loop = on_loop,
                .windows = std::make_shared<sway::SwayWindowSystem>(windows_, desktop_->escape()),
                .nature = std::make_shared<delivery::fields::AccessibleProgramNature>(bus_),
                .clipboard = clipboard,
                .input = std::make_shared<delivery::InputState>(std::move(*keys), factory, timer),
                .start_window = std::make_shared<delivery::StartWindow>(),
                .settings = [] { return settings::AppSettings{}; }};  // the automatic method
    context_.clipboard_paste = {.timer = timer,
                                .loop = on_loop,
                                .clipboard = clipboard,
                                .slot = std::make_shared<delivery::PasteRestoreSlot>(),
                                .start_restore = [](delivery::RestoreJob) { return Status{}; }};
  }

  Status paste(const std::string& text) {
    std::optional<Status> pasted;
    delivery::paste(context_, text, false, true, [&](Status outcome) {
      pasted = std::move(outcome);
      loop_.quit();
    });
    if (!pasted) loop_.run();
    return pasted.value_or(fail("the paste never ended"));
  }

  // Once the window of `pid` is in front.
  bool in_front(pid_t pid) {
    return wait_for(
        [&] {
          const auto front = context_.windows->foreground_window();
          return front && context_.windows->window_pid(*front) == pid;
        },
        60s);
  }

  std::unique_ptr<test::KwinKeyboard> user_;
  std::shared_ptr<WaylandDesktop> desktop_;
  std::shared_ptr<sway::SwayWindows> windows_;
  std::shared_ptr<atspi::DesktopFields> bus_;  // on the sway desktop's bus, once entered
  MainLoop loop_;
  delivery::PasteContext context_;
};

TEST_F(SwayTerminalCheck, KatesTextGetsCtrlVAndItsTerminalPanelCtrlShiftVEveryTime) {
  // Kate with its terminal panel's plugin on; the panel's shell takes what
  // is pasted raw and keeps it in a file.
  parlavo::testing::TempDir dir("parlavo-kate-panel");
  std::filesystem::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "config" / "katerc") << "[Kate Plugins]\nkatekonsoleplugin=true\n";
  const auto out = dir.path() / "panel.out";
  const auto shell = dir.path() / "panel-shell";
  std::ofstream(shell) << "#!/bin/sh\nstty raw -echo\n: > '" << out.string() << ".ready'\nexec cat > '" << out.string()
                       << "'\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  const auto file = dir.path() / "text.txt";
  std::ofstream(file) << "";
  test::BackgroundProgram kate({"env", "HOME=" + dir.path().string(),
                                "XDG_CONFIG_HOME=" + (dir.path() / "config").string(), "QT_QPA_PLATFORM=wayland",
                                "SHELL=" + shell.string(), "kate", "-n", file.string()});
  ASSERT_TRUE(kate.started());
  const pid_t pid = kate.pid();
  ASSERT_TRUE(in_front(pid)) << "Kate never came to the front";
  ASSERT_TRUE(test::wait_until([&] { return bus_->focused_role(pid, 5s) == FocusedRole::EditableText; }, 60s))
      << "Kate's text never had the focus on the accessibility bus";

  const std::string typed = "Grüße an 5 € ";
  ASSERT_OK(paste(typed));
  // Saved, Kate's text is in its file (its trailing space dropped).
  for (const char* key : {"down Control_L", "tap s", "up Control_L"}) ASSERT_OK(user_->send(key));
  EXPECT_TRUE(test::wait_until([&] { return test::read_file(file).starts_with("Grüße an 5 €"); }))
      << "Kate's text has '" << test::read_file(file) << "'";

  ASSERT_OK(user_->send("tap F4"));  // Focus Terminal Panel
  ASSERT_TRUE(test::wait_for_file(out.string() + ".ready", 30s)) << "the panel's shell never started";
  ASSERT_TRUE(test::wait_until([&] { return bus_->focused_role(pid, 5s) == FocusedRole::Terminal; }))
      << "the panel never had the focus on the accessibility bus";
  std::string received;
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const std::string text = "dictation " + std::to_string(i) + " ";
    ASSERT_OK(paste(text));
    received += text;
    // Kate also gives the shell a cd to the document's folder.
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(out).find(received) != std::string::npos; }))
        << "the panel's shell has '" << test::read_file(out) << "'";
  }
}

TEST_F(SwayTerminalCheck, TerminalsWhoseFocusedElementTakesNoTextGetCtrlShiftV) {
  parlavo::testing::TempDir dir("parlavo-sway-terminals");
  const std::string text = "Grüße an 5 € ";
  struct Case {
    const char* name;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases{
      {"kgx", {"env", "GSK_RENDERER=cairo", "kgx", "--"}},
      {"cool-retro-term", {"env", "QT_QPA_PLATFORM=wayland", "cool-retro-term", "--default-settings", "-e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir.path() / (std::string(c.name) + ".out");
    auto args = c.command;
    args.insert(args.begin() + 1, {"HOME=" + dir.path().string(), "LC_ALL=C.UTF-8"});
    for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
    test::BackgroundProgram terminal(args);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(test::wait_for_file(out.string() + ".ready", 60s)) << "the terminal's shell never started";
    ASSERT_TRUE(in_front(terminal.pid())) << "the terminal never came to the front";
    ASSERT_TRUE(test::wait_until([&] { return bus_->focused_role(terminal.pid(), 5s) == FocusedRole::NotEditable; }))
        << "the terminal's focus never reached the accessibility bus";
    ASSERT_OK(paste(text));
    EXPECT_EQ(test::terminal_received(out), text);
  }
}

}  // namespace
}  // namespace parlavo::platform
