// The paste entry on the sway test desktop, as the program puts it together
// there, into foot, a terminal emulator
// that no list names and that offers no accessibility: the window in front
// from sway's IPC, its pseudo-terminal from its open files, the
// clipboard through data-control and Ctrl+Shift+V through the virtual
// keyboard (here with the Dvorak keymap) bring the dictation byte-exact, not
// the ^V that Ctrl+V is there; the user's clipboard comes back afterwards.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery/desktop_paste.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/desktop.hpp"
#include "platform/session.hpp"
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

TEST(SwayTerminalPaste, FootGetsTheDictationByCtrlShiftVAndTheUsersClipboardComesBack) {
  PARLAVO_REQUIRE_SWAY();
  test::enter_sway();
  if (HasFatalFailure()) return;
  auto user = test::KwinKeyboard::start_sway("us:dvorak");
  ASSERT_TRUE(user) << user.error().message;
  ASSERT_OK((*user)->send("tap shift"));
  const auto env = read_session_env();
  auto desktop = WaylandDesktop::open(choose(env, probe(env)));
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE(wait_for([&] { return (*desktop)->layout->loaded(); })) << "no keymap from the seat";
  auto factory = key_factory(*desktop);
  auto keys = factory();
  ASSERT_TRUE(keys) << keys.error().message;

  MainLoop loop;
  auto timer = std::make_shared<delivery::SystemTimer>();
  std::mutex restores_mutex;
  std::vector<std::future<delivery::RestoreResult>> restores;
  delivery::DesktopPasteParts parts;
  parts.timer = timer;
  parts.loop = std::make_shared<delivery::MainLoopTimer>([&](delivery::Duration delay, std::function<void()> task) {
    loop.post_after(delay, std::move(task));
    return true;
  });
  parts.settings = [] { return settings::AppSettings{}; };  // the automatic method
  parts.input = std::make_shared<delivery::InputState>(std::move(*keys), factory, timer);
  parts.nature = std::make_shared<delivery::fields::AccessibleProgramNature>(test::bus_fields(), 20s);
  // No field to watch: the restore goes by the clipboard's requests.
  parts.no_fields = true;
  parts.run_restore = [&](delivery::RestoreContext restore, delivery::RestoreJob job) -> Status {
    std::lock_guard lock(restores_mutex);
    restores.push_back(std::async(std::launch::async, [restore = std::move(restore), job = std::move(job)] {
      return run_paste_restore(restore, job);
    }));
    return {};
  };
  Desktop sway_desktop(*desktop);
  auto made = delivery::make_desktop_paste(sway_desktop, std::move(parts));
  ASSERT_TRUE(made) << made.error().message;
  auto& context = *made->paste;
  auto clipboard = context.clipboard;

  parlavo::testing::TempDir dir("parlavo-foot");
  const auto out = dir.path() / "foot.out";
  const std::string text = kDictated + std::string(" ");
  std::vector<std::string> args{"env", "LC_ALL=C.UTF-8", "foot", "--title=parlavo-foot", "--app-id=parlavo-foot"};
  for (auto& a : test::shell_reading(text.size(), out)) args.push_back(a);
  test::BackgroundProgram foot(args);
  ASSERT_TRUE(foot.started());
  ASSERT_TRUE(test::wait_for_file(out.string() + ".ready")) << "foot's shell never started";
  // sway focuses a new window: foot is in front once its IPC says so.
  ASSERT_TRUE(wait_for([&] {
    const auto front = context.windows->foreground_window();
    return front && context.windows->window_class(*front) == std::vector<std::string>{"parlavo-foot"};
  })) << "foot never came to the front";
  ASSERT_OK(clipboard->write_text("the user's own clipboard"));

  std::optional<Status> pasted;
  delivery::paste(context, text, false, true, [&](Status outcome) {
    pasted = std::move(outcome);
    loop.quit();
  });
  if (!pasted) loop.run();
  ASSERT_TRUE(pasted && *pasted) << (pasted ? pasted->error().message : "the paste never ended");
  EXPECT_EQ(test::terminal_received(out), text);
  std::vector<delivery::RestoreResult> results;
  {
    std::lock_guard lock(restores_mutex);
    for (auto& restore : restores) results.push_back(restore.get());
  }
  EXPECT_EQ(results, std::vector{delivery::RestoreResult::Restored});
  auto back = clipboard->read_text();
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, std::optional<std::string>("the user's own clipboard"));
}

}  // namespace
}  // namespace parlavo::platform
