// The program in front as GNOME's window system finds it on the
// accessibility bus, against two fieldapp windows on the test display
// (scripts/test-env/20-desktop.sh and 25-atspi.sh): the search runs only
// over the bus, so the X11 desktop's applications show it as GNOME's do.
// The focus goes back and forth between them while the search is asked
// again and again, and a third window adds and removes elements all the
// time, as a busy web page does, so that the bus carries its announcements
// without end and that application answers late. The search as the
// delivery asks it, and the walk over every application it falls back on,
// each find the window in front.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/atspi/actor.hpp"
#include "platform/gnome/gnome_window_system.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/busy_window.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::platform::gnome {
namespace {

using namespace std::chrono_literals;

using test::BusyWindow;

using Search = std::function<std::optional<FocusedApplication>()>;

// One search, which must come back: a search that hangs leaves the
// accessibility thread stuck for good, and this process with it, which
// then ends the `clients` it started and itself.
std::optional<FocusedApplication> search_or_end(const Search& search, std::initializer_list<pid_t> clients) {
  auto searching = std::async(std::launch::async, search);
  if (searching.wait_for(20s) != std::future_status::ready) {
    std::fprintf(stderr, "FAIL: the search for the program in front never came back\n");
    std::fflush(stderr);
    for (const pid_t pid : clients) ::kill(pid, SIGKILL);
    std::_Exit(1);
  }
  return searching.get();
}

// The bus hears of the focus after the X server: the search is asked until
// it names the application (each search on its own stays within its time),
// while the other window's deactivation is still arriving. What the last
// search found.
std::optional<FocusedApplication> search_until(const Search& search, pid_t wanted,
                                               std::initializer_list<pid_t> clients) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::optional<FocusedApplication> found;
  while (std::chrono::steady_clock::now() < deadline) {
    found = search_or_end(search, clients);
    if (found && found->pid == wanted) break;
  }
  return found;
}

std::string named(const std::optional<FocusedApplication>& found) {
  return found ? std::to_string(found->pid) : "nothing";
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
    const auto clients = {(*busy)->pid(), (*first)->pid(), (*second)->pid()};
    // As the delivery asks, within its 300 ms.
    const auto found = search_until([&] { return focused_application(actor, 300ms); }, app.pid(), clients);
    ASSERT_TRUE(found && found->pid == app.pid())
        << "round " << round << ": found " << named(found) << ", not " << app.pid();
    // The walk over every application, which the search falls back on when
    // the bus has not announced the window, finds it too; its time is one
    // that a busy machine's walk fits in.
    const auto walked = search_until([&] { return application_with_active_window(actor, 5s); }, app.pid(), clients);
    ASSERT_TRUE(walked && walked->pid == app.pid())
        << "round " << round << ": the walk found " << named(walked) << ", not " << app.pid();
    EXPECT_EQ(walked->name, "fieldapp");
    EXPECT_EQ(found->name, "fieldapp");
  }
}

}  // namespace
}  // namespace parlavo::platform::gnome
