// The focused field on KWin, through the accessibility bus: found in the
// program the KWin script reports in front, read as the clipboard restore
// reads it, and skipped in an excluded program or a password field.

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "delivery/fields/field_probes.hpp"
#include "platform/atspi/actor.hpp"
#include "platform/wayland/kwin/kwin_field_probe.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::test {
namespace {

using platform::wayland::KwinActiveWindow;
using platform::wayland::KwinFieldFinder;
using platform::wayland::KwinWindows;
using namespace std::chrono_literals;

const bool kwin_environment = enter_kwin_environment();

// A probe's own time is that of a paste; this machine is shared, so the
// tests give it more.
constexpr auto kBudget = 2000ms;

class KwinFieldProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_KWIN();
    ASSERT_TRUE(kwin_environment);
    platform::wayland::KwinActiveWindowOptions options;
    options.script_folder = scripts_.path().string();
    auto started = KwinActiveWindow::start(options);
    ASSERT_TRUE(started) << started.error().message;
    windows_ = std::move(*started);
    actor_ = platform::atspi::AtspiActor::process_actor();
  }

  // Starts a field on KWin and waits until KWin reports it in front and its
  // application is on the accessibility bus.
  std::unique_ptr<FieldApp> start_field(FieldAppOptions options) {
    options.desktop = TestDesktop::kwin;
    auto app = FieldApp::start(options);
    if (!app) {
      ADD_FAILURE() << app.error().message;
      return nullptr;
    }
    const pid_t pid = (*app)->pid();
    EXPECT_TRUE(windows_->wait_for([&](const KwinWindows& s) { return s.active && s.active->pid == pid; }, 10s));
    EXPECT_TRUE(wait_for_application(pid)) << "the application never showed on the accessibility bus";
    return std::move(*app);
  }

  bool wait_for_application(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool found = actor_->call([pid] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        bool seen = false;
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !seen; ++i) {
          AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
          if (app == nullptr) continue;
          seen = static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid &&
                 atspi_accessible_get_child_count(app, nullptr) > 0;
          g_object_unref(app);
        }
        g_object_unref(desktop);
        return seen;
      });
      if (found) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::optional<std::string> probe_text(const std::vector<std::string>& exclusions = {}) {
    delivery::fields::AccessibleFieldProbe probe(std::make_shared<KwinFieldFinder>(actor_, windows_),
                                                 delivery::read_process_image_path, kBudget);
    auto field = probe.probe_focused_field(exclusions);
    if (!field) return std::nullopt;
    return field->read_text().value_or("<no text>");
  }

  parlavo::testing::TempDir scripts_;
  std::shared_ptr<KwinActiveWindow> windows_;
  std::shared_ptr<platform::atspi::AtspiActor> actor_;
};

TEST_F(KwinFieldProbeTest, ReadsTheFieldOfTheProgramInFrontOfEachToolkit) {
  const std::string text = "Grüße, Müller — 10 €";
  for (auto toolkit : {FieldToolkit::gtk, FieldToolkit::qt}) {
    for (auto kind : {FieldKind::entry, FieldKind::text_view}) {
      SCOPED_TRACE((toolkit == FieldToolkit::gtk ? "GTK " : "Qt ") +
                   std::string(kind == FieldKind::entry ? "entry" : "text view"));
      auto app = start_field({.kind = kind, .text = text, .toolkit = toolkit});
      ASSERT_TRUE(app);
      EXPECT_EQ(probe_text(), text);
    }
  }
}

TEST_F(KwinFieldProbeTest, FollowsTheWindowKWinBringsToTheFront) {
  auto first = start_field({.text = "first"});
  ASSERT_TRUE(first);
  auto second = start_field({.text = "second", .toolkit = FieldToolkit::qt});
  ASSERT_TRUE(second);
  EXPECT_EQ(probe_text(), "second");
  ASSERT_TRUE(first->focus());
  const pid_t pid = first->pid();
  ASSERT_TRUE(windows_->wait_for([&](const KwinWindows& s) { return s.active && s.active->pid == pid; }, 10s));
  EXPECT_EQ(probe_text(), "first");
}

// Without an element in the FOCUSED state, the one editable field of the
// program in front is the field.
TEST_F(KwinFieldProbeTest, TakesTheOneEditableFieldWhenNoElementShowsTheFocus) {
  auto app = start_field({.text = "unfocused", .focusable = false});
  ASSERT_TRUE(app);
  EXPECT_EQ(probe_text(), "unfocused");
}

TEST_F(KwinFieldProbeTest, SkipsAnExcludedProgramAndAPasswordField) {
  auto app = start_field({.text = "private"});
  ASSERT_TRUE(app);
  ASSERT_EQ(probe_text(), "private");
  EXPECT_EQ(probe_text({"fieldapp"}), std::nullopt);
  app.reset();

  for (auto toolkit : {FieldToolkit::gtk, FieldToolkit::qt}) {
    SCOPED_TRACE(toolkit == FieldToolkit::gtk ? "GTK" : "Qt");
    auto password = start_field({.kind = FieldKind::password, .text = "secret", .toolkit = toolkit});
    ASSERT_TRUE(password);
    EXPECT_EQ(probe_text(), std::nullopt);
  }
}

}  // namespace
}  // namespace parlavo::test
