// The focused-field probe against fieldapp under the test display and the
// accessibility bus: the entry's text and process, and the fields it must
// not read.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../settings/test_support.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/focused_field.hpp"
#include "platform/atspi/actor.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::delivery::fields {
namespace {

using test::FieldApp;
using test::FieldKind;

// These tests check what the probe finds, not how fast: a loaded machine
// gets the time it needs.
constexpr std::chrono::seconds kUnhurried{20};

class FieldProbe : public ::testing::Test {
 protected:
  // fieldapp reports its focus from GTK; the accessibility registry may list
  // the new application a little later. The probe sees only what the bus
  // shows, so each case starts once the bus shows the app's field focused.
  ::testing::AssertionResult focused_on_the_bus(const FieldApp& app) {
    const auto deadline = std::chrono::steady_clock::now() + kUnhurried;
    while (std::chrono::steady_clock::now() < deadline) {
      auto element = fields_->focused_element(kUnhurried);
      const pid_t pid = element ? element->pid() : 0;
      if (pid == app.pid()) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "the accessibility bus never showed fieldapp's field focused";
  }

  // The process of the element the bus's focus events name and that still
  // holds the focus (0: none).
  pid_t tracked() {
    auto& actor = *fields_->actor();
    return actor.call([&actor] {
      platform::atspi::ProbeDeadline deadline(kUnhurried);
      auto element = actor.focus().current(deadline);
      return element ? actor.focus().pid_of(element.get()).value_or(-1) : pid_t{0};
    });
  }

  // Waits until what the events tell is `pid`'s field (0: no field).
  ::testing::AssertionResult tracked_becomes(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kUnhurried;
    pid_t last = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((last = tracked()) == pid) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "the focus events still name a field of process " << last << ", not "
                                         << pid;
  }

  std::shared_ptr<platform::atspi::DesktopFields> fields_ = test::bus_fields();
};

TEST_F(FieldProbe, ReadsTheFocusedEntryAndItsProcess) {
  PARLAVO_REQUIRE_DESKTOP();
  for (auto kind : {FieldKind::entry, FieldKind::text_view}) {
    auto app = FieldApp::start({.kind = kind, .text = "hello  world"});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(focused_on_the_bus(**app));
    auto field = probe_focused_field(*fields_, {"code.exe", "slack"}, read_process_image_path, kUnhurried);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->pid(), (*app)->pid());
    EXPECT_EQ(read_field_text(*field), "hello  world");
    // The same probe behind the clipboard restore's interface.
    auto probed = AccessibleFieldProbe(fields_, read_process_image_path, kUnhurried).probe_focused_field({});
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->read_text(), "hello  world");
  }
}

TEST_F(FieldProbe, RefusesPasswordFieldsAndExcludedApplications) {
  PARLAVO_REQUIRE_DESKTOP();
  settings::testing::LogCapture log("parlavo_app_lib::field_watch::atspi");
  {
    auto app = FieldApp::start({.kind = FieldKind::password, .text = "secret"});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(focused_on_the_bus(**app));
    EXPECT_FALSE(probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried));
  }
  auto app = FieldApp::start({.kind = FieldKind::entry, .text = "hello"});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_TRUE(focused_on_the_bus(**app));
  EXPECT_FALSE(probe_focused_field(*fields_, {" FieldApp "}, read_process_image_path, kUnhurried));
  // An executable that cannot be read counts as excluded.
  EXPECT_FALSE(probe_focused_field(*fields_, {"code.exe"}, [](pid_t) { return std::nullopt; }, kUnhurried));
  EXPECT_TRUE(probe_focused_field(*fields_, {}, [](pid_t) { return std::nullopt; }, kUnhurried));
  EXPECT_EQ(log.at(spdlog::level::debug),
            (std::vector<std::string>{"Field skipped: the focused element is a password field",
                                      "Field skipped: this application is on the exclusion list",
                                      "Field skipped: this application is on the exclusion list"}));
}

// The program's main thread runs GLib's default context, where the library
// puts the connection it opens to each application. The answers to the
// accessibility thread's calls still reach that thread: every read of a new
// application's field answers (a stolen answer leaves the call waiting out
// its timeout, and the read answers nothing).
TEST_F(FieldProbe, ReadsAnswerWhileTheMainThreadRunsItsLoop) {
  PARLAVO_REQUIRE_DESKTOP();
  // Quits on every way out of the test, failed assertions included.
  struct MainThread {
    MainLoop loop;
    std::jthread thread{[this] { loop.run(); }};
    ~MainThread() {
      loop.post_to_main([this] { loop.quit(); });
    }
  } main_thread;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    auto app = FieldApp::start({.kind = FieldKind::entry, .text = "hello"});
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(focused_on_the_bus(**app));
    for (int read = 0; read < 50; ++read) {
      auto field = probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried);
      ASSERT_TRUE(field) << "read " << read;
      ASSERT_EQ(read_field_text(*field), "hello") << "read " << read;
    }
  }
}

TEST_F(FieldProbe, EmptyFieldReadsAsNothing) {
  PARLAVO_REQUIRE_DESKTOP();
  auto app = FieldApp::start({.kind = FieldKind::entry});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_TRUE(focused_on_the_bus(**app));
  auto field = probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried);
  ASSERT_TRUE(field);
  EXPECT_EQ(read_field_text(*field), std::nullopt);
}

// The probe is a lookup of what the bus's focus events named: it follows
// the focus from one application to the other and back, and lets it go when
// a window that tells the bus nothing (xterm) takes the focus, where the
// probe then finds no field.
TEST_F(FieldProbe, FollowsTheFocusThroughTheBusEvents) {
  PARLAVO_REQUIRE_DESKTOP();
  auto first = FieldApp::start({.kind = FieldKind::entry, .text = "first"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(tracked_becomes((*first)->pid()));
  auto second = FieldApp::start({.kind = FieldKind::text_view, .text = "second"});
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(tracked_becomes((*second)->pid()));
  auto field = probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried);
  ASSERT_TRUE(field);
  EXPECT_EQ(read_field_text(*field), "second");

  ASSERT_TRUE((*first)->focus());
  ASSERT_TRUE(tracked_becomes((*first)->pid()));
  field = probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried);
  ASSERT_TRUE(field);
  EXPECT_EQ(read_field_text(*field), "first");

  test::BackgroundProgram xterm({"xterm", "-title", "parlavo-no-field"});
  ASSERT_TRUE(xterm.started());
  ASSERT_EQ(test::run_tool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                            "parlavo-no-field", "windowactivate", "--sync"}),
            0);
  ASSERT_TRUE(tracked_becomes(0));
  EXPECT_FALSE(probe_focused_field(*fields_, {}, read_process_image_path, kUnhurried));
}

// The watch's probe searches again while no focused element is found, within
// its limit: the bus learns of a new focus after the X server does, and on a
// busy desktop a bounded search gives up.
TEST_F(FieldProbe, TheWatchSearchesAgainUntilTheBusShowsTheFocusedField) {
  PARLAVO_REQUIRE_DESKTOP();
  AccessibleFieldProber prober(fields_, read_process_image_path, kWatchFocusSearchBudget, kUnhurried);
  {
    // Nothing is focused when the probe begins; the application comes after.
    auto probing = std::async(std::launch::async, [&] { return prober.probe({}); });
    auto app = FieldApp::start({.kind = FieldKind::entry, .text = "hello"});
    ASSERT_TRUE(app) << app.error().message;
    auto field = probing.get();
    ASSERT_TRUE(field) << "the probe stopped before the application's field was focused";
    EXPECT_EQ(field->read(), "hello");
  }
  // A stopped application plays the slow one: its first search gives up
  // (its log line), then it answers again.
  settings::testing::LogCapture log("parlavo_app_lib::field_watch::atspi");
  auto app = FieldApp::start({.kind = FieldKind::entry, .text = "hello again"});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_TRUE(focused_on_the_bus(**app));
  const pid_t pid = (*app)->pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  std::jthread resume([&] {
    const auto gave_up = [&] {
      const auto lines = log.at(spdlog::level::debug);
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("Focused field unknown"); });
    };
    const auto deadline = std::chrono::steady_clock::now() + kUnhurried;
    while (!gave_up() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGCONT);
  });
  auto field = prober.probe({});
  resume.join();
  ASSERT_TRUE(field) << "the probe stopped at the search that gave up";
  EXPECT_EQ(field->read(), "hello again");
  // A skipped field is final: the password field is not searched for again.
  auto password = FieldApp::start({.kind = FieldKind::password, .text = "secret"});
  ASSERT_TRUE(password) << password.error().message;
  ASSERT_TRUE(focused_on_the_bus(**password));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(prober.probe({}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kUnhurried);
}

}  // namespace
}  // namespace parlavo::delivery::fields
