// The delivery job and the replay through the real paste entry, on a fake
// desktop whose window in front is a shell surface: the paste is refused,
// and the card says where the text is.

#include "dictation/desktop_delivery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "delivery/command/command_records.hpp"
#include "delivery/paste.hpp"
#include "tests/delivery/paste_rig.hpp"
#include "tests/dictation/actions_ui_double.hpp"

namespace parlavo::dictation {
namespace {

using delivery::WindowId;

// One window in front, with the program the test names.
class OneWindow final : public delivery::WindowSystem {
 public:
  explicit OneWindow(std::string image_path) : image_path_(std::move(image_path)) {}
  std::optional<WindowId> foreground_window() override { return 1; }
  std::optional<pid_t> window_pid(WindowId) override { return 100; }
  std::optional<std::string> process_image_path(pid_t) override { return image_path_; }
  bool is_window(WindowId) override { return true; }
  bool is_minimised(WindowId) override { return false; }
  void activate(WindowId) override {}
  Status send_escape() override { return {}; }

 private:
  std::string image_path_;
};

struct RefusingDesktop {
  RefusingDesktop() {
    paste->timer = rig.timer;
    paste->loop = rig.timer;
    paste->windows = std::make_shared<OneWindow>("/opt/shell/SearchHost.exe");
    paste->clipboard = rig.clipboard;
    paste->input = rig.input;
    paste->start_window = std::make_shared<delivery::StartWindow>();  // empty: nowhere to go back to
    paste->settings = [] { return settings::AppSettings{}; };
    paste->clipboard_paste = rig.context;
    EXPECT_TRUE(rig.clipboard->write_text("previous"));
  }
  DesktopDeliveryConfig config() {
    return {paste, [] { return std::uint64_t{5}; }, ui, records, nullptr,
            [](std::function<void()> job) {
              job();
              return true;
            }};
  }

  delivery::testing::PasteRig rig;
  std::shared_ptr<delivery::PasteContext> paste = std::make_shared<delivery::PasteContext>();
  testing::RecordedCalls calls;
  std::shared_ptr<testing::UiDouble> ui = std::make_shared<testing::UiDouble>(calls);
  std::shared_ptr<delivery::command_mode::CommandRecords> records =
      std::make_shared<delivery::command_mode::CommandRecords>();
};

TEST(DesktopDelivery, ARefusedPasteSaysWhereTheTextIs) {
  struct Case {
    const char* name;
    bool replay;
    bool history_enabled;
    std::string body;
    std::string clipboard;  // afterwards
    std::string calls;
  };
  const std::vector<Case> cases{
      {"dictation, history on", false, true, "notice.notInsertedHistory", "previous",
       "notice:notice.notInsertedHistory overlay:hide tray:idle"},
      // Without the history the text would be lost: it goes on the clipboard
      // as it was recognised, without the space added for the paste.
      {"dictation, history off", false, false, "notice.notInsertedClipboard", "Hello there.",
       "notice:notice.notInsertedClipboard overlay:hide tray:idle"},
      // A replay's text is in the history; overlay and tray are left alone.
      {"replay", true, true, "notice.notInsertedHistory", "previous", "notice:notice.notInsertedHistory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingDesktop desktop;
    if (c.replay) {
      replay_paste(*desktop.paste, desktop.ui, "Hello there.");
    } else {
      DeliveryRequest request;
      request.final_text = "Hello there.";
      request.text_to_deliver = "Hello there. ";
      request.generation = 5;
      request.audio_kept = true;
      request.history_enabled = c.history_enabled;
      ASSERT_TRUE(make_deliver_on_main(desktop.config())(request));
    }
    ASSERT_EQ(desktop.ui->notices.size(), 1U);
    EXPECT_EQ(desktop.ui->notices[0].title_key, "notice.notInsertedTitle");
    EXPECT_EQ(desktop.ui->notices[0].body_key, c.body);
    EXPECT_EQ(desktop.calls.joined(), c.calls);
    EXPECT_EQ(desktop.rig.clipboard->read_text().value(), c.clipboard);
    EXPECT_TRUE(desktop.rig.key_log->empty());
    EXPECT_FALSE(desktop.records->last_delivered_text());
  }
}

}  // namespace
}  // namespace parlavo::dictation
