// The dictation's delivery on the test display: a handed-off dictation and
// the replay of the newest history entry are pasted into fieldapp through
// the real paste entry (X11 clipboard, XTest keys), on the main loop, and
// the user's clipboard comes back afterwards; the window a dictation starts
// in is noted from the window manager and forgotten when the tray is idle.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "delivery/command/command_records.hpp"
#include "delivery/paste.hpp"
#include "dictation/desktop_delivery.hpp"
#include "dictation/transcribe_ports.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "platform/x11/x11_window_system.hpp"
#include "runtime/main_loop.hpp"
#include "settings/settings_store.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/dictation/actions_ui_double.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::dictation {
namespace {

using delivery::RestoreResult;
using delivery::x11::X11PasteRig;
using parlavo::test::FieldApp;

class NullEvents final : public history::HistoryEventSink {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// fieldapp's entry focused, the clipboard holding "previous", and the
// delivery's parts over the real paste entry; jobs go to `loop`.
struct DesktopFixture {
  Status open() {
    if (auto opened = rig.open(); !opened) return opened;
    auto started = FieldApp::start({});
    if (!started) return std::unexpected(started.error());
    app = std::move(*started);
    if (test::set_clipboard_text("previous") != 0) return fail("xclip could not set the clipboard");
    if (!delivery::x11::clipboard_reads("previous")) return fail("the clipboard never read \"previous\"");
    return {};
  }
  DesktopDeliveryConfig config() {
    return {rig.context, [this] { return generation; }, ui, records, nullptr,
            [this](std::function<void()> job) {
              loop.post_to_main(std::move(job));
              return true;
            }};
  }
  // Runs the main loop until every job posted so far has run and the
  // pastes they started have ended.
  void run_posted_jobs() {
    loop.post_to_main([this] { loop.quit(); });
    loop.run();
    rig.finish_pastes();
  }

  X11PasteRig rig;
  std::unique_ptr<FieldApp> app;
  MainLoop loop;
  std::uint64_t generation = 3;
  testing::RecordedCalls calls;
  std::shared_ptr<testing::UiDouble> ui = std::make_shared<testing::UiDouble>(calls);
  std::shared_ptr<delivery::command_mode::CommandRecords> records =
      std::make_shared<delivery::command_mode::CommandRecords>();
};

TEST(DesktopDeliveryOnTheDesktop, TheHandedOffDictationIsPastedAndTheClipboardComesBack) {
  PARLAVO_REQUIRE_DESKTOP();
  DesktopFixture desktop;
  ASSERT_TRUE(desktop.open());
  // An edit of command mode can no longer be taken back once a dictation
  // was pasted after it.
  desktop.records->set_last_edit({"before", "after"});

  DeliveryRequest request;
  request.final_text = "hello world";
  request.text_to_deliver = append_trailing_space(request.final_text, false);
  request.generation = 3;
  request.audio_kept = true;
  request.history_enabled = true;
  ASSERT_TRUE(make_deliver_on_main(desktop.config())(request));
  desktop.run_posted_jobs();

  auto arrived = desktop.app->wait_for_text("hello world ");
  EXPECT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(desktop.rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(test::clipboard_text(), "previous");
  EXPECT_EQ(desktop.records->last_delivered_text(), "hello world ");
  EXPECT_FALSE(desktop.records->last_edit());
  EXPECT_EQ(desktop.calls.joined(), "overlay:hide tray:idle");
}

TEST(DesktopDeliveryOnTheDesktop, ReplayPastesTheNewestHistoryText) {
  PARLAVO_REQUIRE_DESKTOP();
  parlavo::testing::TempDir dir("parlavo-replay");
  auto settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir.path(), {}});
  auto history = history::create_history_manager(dir.path(), {{}, {}, settings, std::make_shared<NullEvents>()});
  ASSERT_TRUE(history) << history.error().message;
  history::NewHistoryEntry entry;
  entry.file_name = "parlavo-1.wav";
  entry.transcription_text = "replay me";
  entry.post_process_requested = true;
  entry.post_processed_text = "Replay me.";
  ASSERT_TRUE((*history)->save_entry(entry));

  DesktopFixture desktop;
  ASSERT_TRUE(desktop.open());
  // The database is read off the main thread, the paste is posted to it.
  auto read = std::async(std::launch::async, [&] { replay_last_dictation(**history, desktop.config()); });
  read.get();
  desktop.run_posted_jobs();

  auto arrived = desktop.app->wait_for_text("Replay me. ");
  EXPECT_TRUE(arrived) << arrived.error().message;
  EXPECT_EQ(desktop.rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(test::clipboard_text(), "previous");
  // A replay leaves the overlay, the tray and the command-mode records alone.
  EXPECT_EQ(desktop.calls.joined(), "");
  EXPECT_FALSE(desktop.records->last_delivered_text());
}

}  // namespace
}  // namespace parlavo::dictation

namespace parlavo::dictation {
namespace {

// Asks again every few milliseconds until `holds`: for the window manager's
// active window, which it sets in its own time with nothing to listen to.
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(StartWindowOnTheDesktop, TheWindowADictationStartedInIsKeptUntilTheTrayIsIdle) {
  PARLAVO_REQUIRE_DESKTOP();
  auto windows = platform::x11::X11WindowSystem::open();
  ASSERT_TRUE(windows) << windows.error().message;
  std::shared_ptr<delivery::WindowSystem> window_system(std::move(*windows));
  auto app = FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_TRUE(eventually([&] { return window_system->foreground_window() == (*app)->window(); }));

  auto start_window = std::make_shared<delivery::StartWindow>();
  TranscribeParts parts;
  parts.windows = window_system;
  parts.start_window = start_window;
  auto ports = make_transcribe_ports(std::move(parts));
  ports->note_start_window();
  EXPECT_EQ(start_window->get(), (*app)->window());

  testing::RecordedCalls calls;
  auto ui = with_start_window_reset(std::make_shared<testing::UiDouble>(calls), start_window);
  ui->set_tray(TrayState::Transcribing);
  EXPECT_EQ(start_window->get(), (*app)->window());
  ui->set_tray(TrayState::Idle);
  EXPECT_FALSE(start_window->get());
  EXPECT_EQ(calls.joined(), "tray:transcribing tray:idle");
}

}  // namespace
}  // namespace parlavo::dictation
