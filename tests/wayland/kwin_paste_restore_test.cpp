// The paste and its restore into real applications on the KWin test desktop
// (Plasma 5.27 on Wayland), as the program puts them together there: the
// field is found in the program KWin has in front, the user's clipboard
// comes back as soon as the field shows the dictation, and so the user's own
// Ctrl+V half a second after the dictation pastes what they had copied, in a
// Qt editor (Kate, whose tree is on the bus only because the session's
// accessibility was asked for) and in a GTK one (gedit). Where no field can
// be read (Konsole), the target's one read through the compositor and half a
// second of quiet after it decide.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/dictation_count.hpp"
#include "platform/api/accessible_fields.hpp"
#include "platform/atspi/calls.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/wayland_display.hpp"
#include "tests/settings/test_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/kwin_apps.hpp"
#include "tests/wayland/kwin_paste_rig.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::test {
namespace {

using namespace std::chrono_literals;

const bool kwin_environment = enter_kwin_environment();

constexpr const char* kDictated = "Grüße, Müller — 10 € ";
constexpr const char* kUsersOwn = "my own copied words";

class KwinPasteRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_KWIN();
    ASSERT_TRUE(kwin_environment);
    // As the program's start on a Wayland session: the session's
    // accessibility is asked for before the applications start.
    auto opened = rig_.open(dir_.path().string());
    ASSERT_TRUE(opened) << opened.error().message;
    // The user's clipboard belongs to another program.
    auto display = platform::wayland::WaylandDisplay::connect();
    ASSERT_TRUE(display) << display.error().message;
    other_display_ = std::move(*display);
    auto other = platform::wayland::DataControlClipboard::open(other_display_);
    ASSERT_TRUE(other) << other.error().message;
    other_ = std::move(*other);
    ASSERT_TRUE(other_display_->start());
  }

  // The field's text as the probe reads it, once it holds `expected` (or
  // what it held last, after 30 seconds: an editor just started on a loaded
  // machine can take most of that to show its field on the bus).
  std::string field_text_once(const std::function<bool(const std::string&)>& expected) {
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto field = rig_.fields->probe_focused_field({})) {
        last = field->read_text().value_or("");
        if (expected(last)) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  // Whether the bus's focus events name a focused editable element of the
  // process `pid`, within ten seconds.
  bool focus_announced(pid_t pid) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const bool known = rig_.actor->call([&] {
        platform::atspi::ProbeDeadline deadline(1s);
        return rig_.actor->focus().current_in(pid, deadline) != nullptr;
      });
      if (known) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The user copies their own words in another program. The paste saves
  // what the program's own connection was last told the clipboard holds, so
  // the copy counts once the compositor's event for it has reached that
  // connection: a paste before it saves the clipboard as it was, and its
  // restore brings that back in place of the user's words.
  ::testing::AssertionResult users_copy_seen() {
    if (!other_->write_text(kUsersOwn)) return ::testing::AssertionFailure() << "the user's copy failed";
    std::optional<std::string> seen;
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      auto read = rig_.clipboard->read_text();
      if (read) seen = *read;
      if (seen == std::optional<std::string>(kUsersOwn)) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "the program never saw the user's copy: " << seen.value_or("nothing");
  }

  parlavo::testing::TempDir dir_{"parlavo-kwin-paste"};
  KwinPasteRig rig_;
  std::shared_ptr<platform::wayland::WaylandDisplay> other_display_;
  std::shared_ptr<platform::wayland::DataControlClipboard> other_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : " | ") + line;
  return out.empty() ? "nothing" : out;
}

TEST_F(KwinPasteRestore, TheFieldIsFoundAndTheUsersCtrlVHalfASecondLaterPastesTheirOwnText) {
  for (auto kind : {KwinAppKind::kate, KwinAppKind::gedit}) {
    SCOPED_TRACE(kwin_app_name(kind));
    auto app = KwinApp::start(kind, dir_.path() / kwin_app_name(kind), "start ", *rig_.windows);
    ASSERT_TRUE(app) << "the application is not installed or never came to the front";
    // Up once a paste's own probe reads its field.
    ASSERT_NE(field_text_once([](const std::string& text) { return text.starts_with("start"); }).find("start"),
              std::string::npos)
        << "the field was never found";
    // And once the application has told the bus its field holds the focus,
    // as it has where a user dictates. A Kate just started names a container
    // around its field as focused first and the field itself a moment
    // later: until then a probe finds the field only by walking the whole
    // window, which fits in a paste's budget on a quiet machine alone.
    ASSERT_TRUE(focus_announced(app->pid())) << "the field never said it holds the focus";

    ASSERT_TRUE(users_copy_seen());
    settings::testing::LogCapture log("parlavo_app_lib::paste_restore");
    // What the paste's search and phases said, for a failure's message.
    settings::testing::LogCapture search(platform::kFieldSearchLogTarget);
    settings::testing::LogCapture phases("parlavo_app_lib::clipboard");
    auto pasted = rig_.paste(kDictated);
    ASSERT_TRUE(pasted) << pasted.error().message;
    const auto restore = rig_.last_restore();
    ASSERT_TRUE(restore);
    EXPECT_TRUE(restore->field_found) << "the paste did not find the field before its keystroke; the search: "
                                      << joined(search.at(spdlog::level::debug))
                                      << "; the paste: " << joined(phases.at(spdlog::level::info));
    EXPECT_EQ(restore->result, delivery::RestoreResult::Restored);
    const auto lines = log.at(spdlog::level::info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the field shows the dictation"), std::string::npos) << lines[0];

    // The user presses Ctrl+V half a second after the dictation's keystroke
    // (a loaded machine may read the field later than that: then at once
    // after the restore, which is what is checked).
    std::this_thread::sleep_until(restore->keystroke + 500ms);
    ASSERT_TRUE(kwin_keys({"down ctrl", "tap v", "up ctrl"}));
    // Both at the caret, where a file opens (the start of its text in
    // gedit and Kate, the end of it in a browser's field).
    const std::string expected = std::string(kDictated) + kUsersOwn;
    const auto text = field_text_once([&](const std::string& t) { return t.find(expected) != std::string::npos; });
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(delivery::count_dictation(text, kDictated), 1u) << text;
  }
}

// The latest of the reads the restore's debug line lists, in ms after the
// keystroke; nothing when it lists none.
std::optional<long> latest_read_ms(const std::vector<std::string>& debug_lines) {
  std::optional<long> latest;
  for (const auto& line : debug_lines) {
    if (!line.starts_with("Clipboard requests after the keystroke: ")) continue;
    for (auto at = line.find(" +"); at != std::string::npos; at = line.find(" +", at + 2)) {
      latest = std::max(latest.value_or(0), std::strtol(line.c_str() + at + 2, nullptr, 10));
    }
  }
  return latest;
}

TEST_F(KwinPasteRestore, WithoutAFieldTheClipboardComesBackHalfASecondAfterTheTargetsRead) {
  auto app = KwinApp::start(KwinAppKind::konsole, dir_.path() / "konsole", "", *rig_.windows);
  ASSERT_TRUE(app) << "Konsole is not installed or never came to the front";
  ASSERT_TRUE(users_copy_seen());
  settings::testing::LogCapture log("parlavo_app_lib::paste_restore");
  auto pasted = rig_.paste("echo dictated");
  ASSERT_TRUE(pasted) << pasted.error().message;
  const auto restore = rig_.last_restore();
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->field_found);
  ASSERT_EQ(restore->result, delivery::RestoreResult::Restored);
  const auto lines = log.at(spdlog::level::info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the target stopped asking for the clipboard"), std::string::npos) << lines[0];
  const auto read = latest_read_ms(log.at(spdlog::level::debug));
  ASSERT_TRUE(read) << "Konsole never read the dictation";
  const auto restored_ms = std::chrono::duration_cast<std::chrono::milliseconds>(restore->ended - restore->keystroke);
  EXPECT_GE(restored_ms.count(), *read + 500);
  // Not X11's three seconds (the bound leaves a loaded machine its slack).
  EXPECT_LT(restored_ms.count(), *read + 2500);
  // Another client sees the restored selection once the compositor's event
  // for it has reached that client: until then it still reads the source
  // the restore replaced.
  std::optional<std::string> back;
  for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    auto read = other_->read_text();
    ASSERT_TRUE(read) << read.error().message;
    back = *read;
    if (back == std::optional<std::string>(kUsersOwn)) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(back, std::optional<std::string>(kUsersOwn));
}

}  // namespace
}  // namespace parlavo::test
