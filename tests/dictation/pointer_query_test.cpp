// The pointer query waits for the simulated keystrokes: it reads the pointer
// only while it holds the input lock, and gives up (no position, no fresh
// simulator) when the lock stays taken past its limit, or at once when a
// paste on its own thread holds it. The lock is taken where the pointer is
// read, so a query from another thread never holds it while the event loop,
// placing a window of its own, waits for it.

#include "dictation/pointer_query.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "delivery/input_lock.hpp"
#include "tests/delivery/fakes.hpp"

namespace parlavo::dictation {
namespace {

using namespace std::chrono_literals;

// A desktop of no windows and no monitors: the pointer is all it has.
class PointerOnlyDesktop : public overlay::Desktop {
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
};

// A desktop whose pointer stands at (40, 30); it notes who holds the input
// lock while the pointer is read.
class PointerDesktop final : public PointerOnlyDesktop {
 public:
  explicit PointerDesktop(delivery::InputState& input) : input_(input) {}
  std::optional<fw::PointPx> pointer_position(std::string_view, std::chrono::milliseconds) override {
    const auto holder = input_.holder();
    read_under.push_back(holder ? std::string(holder->who) : "nobody");
    return fw::PointPx{40, 30};
  }
  std::vector<std::string> read_under;

 private:
  delivery::InputState& input_;
};

TEST(PointerQuery, ReadsUnderTheInputLockOrGivesUp) {
  enum class Held { No, OnAnotherThread, OnThisThread };
  struct Case {
    const char* name;
    Held held;
    std::optional<std::pair<int, int>> position;
    std::vector<std::string> read_under;
    delivery::Duration waited;
  };
  const std::vector<Case> cases{
      {"free", Held::No, std::pair{40, 30}, {"overlay cursor position"}, 0ms},
      {"held by keys on another thread", Held::OnAnotherThread, std::nullopt, {}, 250ms},
      // A paste holding its keys on this thread's loop cannot let go while
      // the query waits.
      {"held by a paste on this thread", Held::OnThisThread, std::nullopt, {}, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timer = std::make_shared<delivery::testing::FakeTimer>();
    auto log = std::make_shared<std::vector<std::string>>();
    int fresh = 0;
    auto input = std::make_shared<delivery::InputState>(
        std::make_unique<delivery::testing::RecordingKeys>(log),
        [&fresh, log]() -> Result<std::unique_ptr<delivery::KeySimulator>> {
          ++fresh;
          return std::make_unique<delivery::testing::RecordingKeys>(log);
        },
        timer);
    auto inner = std::make_shared<PointerDesktop>(*input);
    auto desktop = with_input_locked_pointer(inner, [input] { return input; });
    std::optional<delivery::InputLockOutcome> keystroke;
    const auto hold = [&] { keystroke.emplace(delivery::lock_input(*input, "paste keystroke", 0ms)); };
    if (c.held == Held::OnThisThread) hold();
    if (c.held == Held::OnAnotherThread) std::thread(hold).join();

    const auto start = timer->now();
    const auto position = desktop->pointer_position("overlay cursor position", 250ms);
    EXPECT_EQ(position ? std::optional(std::pair<int, int>{position->x, position->y}) : std::nullopt, c.position);
    EXPECT_EQ(timer->now() - start, c.waited);
    EXPECT_EQ(inner->read_under, c.read_under);
    EXPECT_EQ(fresh, 0);
    EXPECT_FALSE(input->holder() && input->holder()->who == "overlay cursor position");
  }
}

// A desktop that reads the pointer on its own "event loop" thread, as GTK
// does: a query from elsewhere is queued there and waited for.
class LoopDesktop final : public PointerOnlyDesktop {
 public:
  std::optional<fw::PointPx> pointer_position(std::string_view, std::chrono::milliseconds limit) override {
    return pointer_position_under([](const PointerRead& read) { return read(); }, limit);
  }
  std::optional<fw::PointPx> pointer_position_under(const PointerReadUnder& under,
                                                    std::chrono::milliseconds limit) override {
    const PointerRead read = [] { return std::optional(fw::PointPx{40, 30}); };
    if (std::this_thread::get_id() == loop_thread) return under(read);
    auto answer = std::make_shared<std::optional<std::optional<fw::PointPx>>>();
    std::unique_lock lock(mutex_);
    queue_.push_back([answer, under, read] { answer->emplace(under(read)); });
    changed_.notify_all();
    if (!changed_.wait_for(lock, limit, [&] { return answer->has_value(); })) return std::nullopt;
    return **answer;
  }
  // On the loop thread: waits for a queued query, then `first`, then the queue.
  void serve_after(const std::function<void()>& first) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty(); });
    lock.unlock();
    first();
    lock.lock();
    while (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    changed_.notify_all();
  }
  std::thread::id loop_thread = std::this_thread::get_id();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

// The notice's query from its thread comes while the loop places the
// overlay: both read the pointer.
TEST(PointerQuery, AQueryFromAnotherThreadAndOneOnTheLoopBothReadThePointer) {
  auto input = std::make_shared<delivery::InputState>(
      std::make_unique<delivery::testing::RecordingKeys>(), delivery::KeySimulatorFactory{},
      std::make_shared<platform::SystemTimer>());
  auto inner = std::make_shared<LoopDesktop>();
  auto desktop = with_input_locked_pointer(inner, [input] { return input; });
  std::optional<fw::PointPx> from_notice, from_loop;
  std::thread notice([&] { from_notice = desktop->pointer_position("overlay cursor position", 250ms); });
  inner->serve_after([&] { from_loop = desktop->pointer_position("overlay cursor position", 250ms); });
  notice.join();
  EXPECT_TRUE(from_notice.has_value()) << "the query from the notice's thread read nothing";
  EXPECT_TRUE(from_loop.has_value()) << "the query on the loop read nothing";
  EXPECT_FALSE(input->taken());
}

}  // namespace
}  // namespace parlavo::dictation
