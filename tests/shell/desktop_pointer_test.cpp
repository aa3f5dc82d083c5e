// The overlay's pointer query before and after the key simulator exists:
// read at once while there is none, then only under the input lock, so a
// paste's keystroke holding it makes the query give up.

#include "dictation/pointer_query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <variant>

#include "delivery/input_lock.hpp"
#include "tests/delivery/fakes.hpp"

namespace parlavo::shell {
namespace {

using namespace std::chrono_literals;

// A desktop whose pointer stands at (40, 30), counting its reads.
class PointerDesktop final : public overlay::Desktop {
 public:
  Status create_window(const fw::WindowOptions&) override { return {}; }
  bool window_exists(std::string_view) override { return false; }
  Status show_window(std::string_view) override { return {}; }
  Status hide_window(std::string_view) override { return {}; }
  Status set_window_bounds(std::string_view, fw::RectPx) override { return {}; }
  Status raise_window_topmost(std::string_view) override { return {}; }
  Status emit(std::string_view, fw::RawJson) override { return {}; }
  Status emit_to(std::string_view, std::string_view, fw::RawJson) override { return {}; }
  std::vector<overlay::Monitor> monitors() override { return {}; }
  std::optional<fw::PointPx> pointer_position(std::string_view, std::chrono::milliseconds) override {
    ++reads;
    return fw::PointPx{40, 30};
  }
  int reads = 0;
};

TEST(DesktopPointer, TheKeySimulatorCreatedLaterOrdersTheQuery) {
  auto timer = std::make_shared<delivery::testing::FakeTimer>();
  auto log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<delivery::InputState> input;  // the page has not asked yet
  auto inner = std::make_shared<PointerDesktop>();
  auto desktop = dictation::with_input_locked_pointer(inner, [&input] { return input; });

  auto position = desktop->pointer_position("overlay cursor position", 250ms);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, 40);
  EXPECT_EQ(inner->reads, 1);

  input = std::make_shared<delivery::InputState>(
      std::make_unique<delivery::testing::RecordingKeys>(log),
      [log]() -> Result<std::unique_ptr<delivery::KeySimulator>> {
        return std::make_unique<delivery::testing::RecordingKeys>(log);
      },
      timer);
  std::optional<delivery::InputLockOutcome> keystroke;
  std::thread([&] { keystroke.emplace(delivery::lock_input(*input, "paste keystroke", 0ms)); }).join();
  ASSERT_TRUE(std::holds_alternative<delivery::InputAcquired>(*keystroke));
  EXPECT_FALSE(desktop->pointer_position("overlay cursor position", 250ms));
  EXPECT_EQ(inner->reads, 1);
}

}  // namespace
}  // namespace parlavo::shell
