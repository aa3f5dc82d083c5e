// The program in front as GNOME's window system finds it on the
// accessibility bus, against two fieldapp windows on the test display
// (scripts/test-env/20-desktop.sh and 25-atspi.sh): the search runs only
// over the bus, so the X11 desktop's applications show it as GNOME's do.
// The focus goes back and forth between them while the search is asked
// again and again, and a third window announces new elements all the time,
// so that the bus's announcements arrive while the accessibility thread
// waits for an answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/atspi/actor.hpp"
#include "platform/gnome/gnome_window_system.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/fieldapp/process.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::platform::gnome {
namespace {

using namespace std::chrono_literals;

// A GTK 3 window that adds and removes labels all the time: its new
// elements are announced on the bus without end, as a web page's or a
// busy program's are. Ends with the test.
constexpr const char* kBusyWindow =
    "import gi\n"
    "gi.require_version('Gtk', '3.0')\n"
    "from gi.repository import Gtk, GLib\n"
    "window = Gtk.Window(title='busy')\n"
    "box = Gtk.Box()\n"
    "window.add(box)\n"
    "window.show_all()\n"
    "def churn():\n"
    "    for child in box.get_children():\n"
    "        box.remove(child)\n"
    "    for i in range(20):\n"
    "        box.add(Gtk.Label(label=str(i)))\n"
    "    box.show_all()\n"
    "    return True\n"
    "def started():\n"
    "    GLib.timeout_add(5, churn)\n"
    "    print('ready', flush=True)\n"
    "    return False\n"
    "GLib.idle_add(started)\n"
    "Gtk.main()\n";

class BusyWindow {
 public:
  // Started and churning, or an error.
  static Result<std::unique_ptr<BusyWindow>> start() {
    int out[2];
    if (::pipe(out) != 0) return fail("no pipe");
    auto pid = test::process::spawn({"/usr/bin/python3", "-c", kBusyWindow}, test::process::own_environment(), -1,
                                    out[1]);
    ::close(out[1]);
    if (!pid) {
      ::close(out[0]);
      return std::unexpected(pid.error());
    }
    auto busy = std::unique_ptr<BusyWindow>(new BusyWindow(*pid));
    FILE* lines = ::fdopen(out[0], "r");
    char line[32] = {};
    const bool ready = lines && std::fgets(line, sizeof line, lines) && std::string_view(line) == "ready\n";
    if (lines) std::fclose(lines);
    if (!ready) return fail("the busy window did not start");
    return busy;
  }
  pid_t pid() const { return pid_; }
  ~BusyWindow() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  explicit BusyWindow(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// One search, which must come back: a search that hangs leaves the
// accessibility thread stuck for good, and this process with it, which
// then ends the `clients` it started and itself.
std::optional<FocusedApplication> search_or_end(const std::shared_ptr<atspi::AtspiActor>& actor,
                                                std::initializer_list<pid_t> clients) {
  auto search = std::async(std::launch::async, [actor] { return focused_application(actor, 300ms); });
  if (search.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "FAIL: the search for the program in front never came back\n");
    std::fflush(stderr);
    for (const pid_t pid : clients) ::kill(pid, SIGKILL);
    std::_Exit(1);
  }
  return search.get();
}

TEST(GnomeWindows, TheProgramInFrontFollowsTheFocusAndTheSearchNeverHangs) {
  PARLAVO_REQUIRE_DESKTOP();
  auto actor = atspi::AtspiActor::process_actor();
  auto busy = BusyWindow::start();
  ASSERT_TRUE(busy) << busy.error().message;
  auto first = test::FieldApp::start({.title = "first"});
  ASSERT_TRUE(first) << first.error().message;
  auto second = test::FieldApp::start({.title = "second"});
  ASSERT_TRUE(second) << second.error().message;
  // The window started last has the focus; the first round asks for it, as
  // the driver takes an earlier window's focus report for the focus until
  // it has read the report of its loss, which a loaded machine sends late.
  const std::array<test::FieldApp*, 2> apps{second->get(), first->get()};
  for (int round = 0; round < 12; ++round) {
    auto& app = *apps[round % 2];
    ASSERT_TRUE(app.focus()) << "round " << round;
    // The bus hears of the focus after the X server: the search is asked
    // until it names the application (each search on its own stays within
    // its time), while the other window's deactivation is still arriving.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<FocusedApplication> found;
    while (std::chrono::steady_clock::now() < deadline) {
      found = search_or_end(actor, {(*busy)->pid(), (*first)->pid(), (*second)->pid()});
      if (found && found->pid == app.pid()) break;
    }
    ASSERT_TRUE(found && found->pid == app.pid())
        << "round " << round << ": found " << (found ? std::to_string(found->pid) : "nothing") << ", not "
        << app.pid();
    EXPECT_EQ(found->name, "fieldapp");
  }
}

}  // namespace
}  // namespace parlavo::platform::gnome
