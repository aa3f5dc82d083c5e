// The input lock's waits on a fake clock: the holder's release is an event
// at a fake instant, so nothing here sleeps.

#include "delivery/input_lock.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <optional>
#include <sstream>
#include <thread>

#include "runtime/log.hpp"
#include "tests/delivery/fakes.hpp"

namespace parlavo::delivery {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimer;
using testing::RecordingKeys;

// Collects the program's log for as long as the object lives. The pattern "%v" keeps the bare
// message, without time or level, so a test can look for exact words. The destructor takes the
// sink out again, since a sink left behind would write into a stream that is gone.
struct LogCapture {
  LogCapture() {
    sink->set_pattern("%v");
    log::add_sink(sink);
  }
  ~LogCapture() { log::remove_sink(sink); }
  std::string text() const { return out.str(); }
  std::ostringstream out;
  // The sink keeps a reference to `out`, so `out` has to be declared first: it is then built
  // before the sink and destroyed after it.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
};

// An input state whose shared and fresh simulators both only record. The factory captures `this`,
// so a rig stays where it was built, and `timer` comes before `state` because the state's
// initialiser reads it.
struct LockRig {
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  int fresh_made = 0;
  InputState state{std::make_unique<RecordingKeys>(),
                   [this]() -> Result<std::unique_ptr<KeySimulator>> {
                     ++fresh_made;
                     return std::make_unique<RecordingKeys>();
                   },
                   timer};
};

// A second user of the lock waits on a thread of its own.
template <class F>
auto on_another_thread(F f) {
  // The thread is joined before the result is read, so caller and thread do not run side by side;
  // what differs is the thread's identity, which the lock takes into account. The optional spares
  // the result type a default constructor.
  std::optional<std::invoke_result_t<F>> out;
  std::thread([&] { out.emplace(f()); }).join();
  return std::move(*out);
}

TEST(InputLock, WaitsForTheHolderOrGivesUp) {
  struct Case {
    const char* name;
    std::optional<int> held_for_ms;  // nothing: not held
    Millis timeout;
    bool acquired;
    Duration waited;
    const char* log;  // a part of the log line; "" for none
  };
  // Times are fake milliseconds. With the release at 12 and a timeout of 500 the lock is taken at
  // 12; with the release at 600 the timeout comes first and the wait ends at 500, or at 250 for
  // the shorter one.
  const std::vector<Case> cases{
      {"uncontended", std::nullopt, 500ms, true, 0ms, ""},
      {"a short wait is not logged", 9, 500ms, true, 9ms, ""},
      {"12 ms behind the paste keystroke", 12, 500ms, true, 12ms,
       "'direct typing' waited 12.0ms for the input lock, held by 'paste keystroke' on thread main ThreadId("},
      {"gives up after its timeout", 600, 500ms, false, 500ms,
       "'direct typing' gave up on the input lock after 500.0ms, held by 'paste keystroke' on thread main ThreadId("},
      {"the cursor query gives up after 250 ms", 600, 250ms, false, 250ms, "gave up on the input lock after 250.0ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockRig rig;
    LogCapture log;
    // Declared after the rig, so the guard is destroyed before the state it belongs to. In the
    // cases that give up, the release at 600 ms is not reached and this destruction frees the
    // lock.
    std::optional<InputAcquired> held;
    if (c.held_for_ms) {
      held.emplace(std::get<InputAcquired>(lock_input(rig.state, "paste keystroke", 500ms)));
      rig.timer->after(Millis(*c.held_for_ms), [&] { held->guard.release(); });
    }
    const auto start = rig.timer->now();
    auto outcome = on_another_thread([&] { return lock_input(rig.state, "direct typing", c.timeout); });
    EXPECT_EQ(std::holds_alternative<InputAcquired>(outcome), c.acquired);
    const auto waited = c.acquired ? std::get<InputAcquired>(outcome).waited : std::get<InputGaveUp>(outcome).waited;
    EXPECT_EQ(waited, c.waited);
    EXPECT_EQ(rig.timer->now() - start, c.waited);
    if (std::string_view(c.log).empty()) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
    if (c.acquired) {
      EXPECT_EQ(rig.state.holder()->who, "direct typing");
    }
  }
}

TEST(InputLock, AUserThatGivesUpTypesThroughAFreshInstance) {
  LockRig rig;
  LogCapture log;
  auto held = lock_input(rig.state, "field write backspace", 500ms);
  auto lease = on_another_thread([&] { return lock_input_or_fresh(rig.state, "paste keystroke"); });
  ASSERT_TRUE(std::holds_alternative<InputFresh>(lease));
  // No timeout is passed: `lock_input_or_fresh` itself waits 500 ms before it makes one fresh
  // instance.
  EXPECT_EQ(std::get<InputFresh>(lease).waited, Duration(500ms));
  EXPECT_EQ(rig.fresh_made, 1);
  auto keys = lease_simulator(lease);
  ASSERT_TRUE(keys);
  EXPECT_TRUE((*keys)->key(NamedKey::Control, Direction::Press));
  EXPECT_NE(log.text().find("'paste keystroke' types through a fresh input instance instead"), std::string::npos);
  // The shared simulator is still held, and its record names the holder.
  EXPECT_EQ(rig.state.holder()->who, "field write backspace");
}

// The holder on the waiting thread itself is a paste waiting on that
// thread's loop, which cannot go on while the thread waits: no wait.
TEST(InputLock, ALockHeldOnTheWaitingThreadIsGivenUpAtOnce) {
  LockRig rig;
  LogCapture log;
  auto held = lock_input(rig.state, "paste keystroke", 500ms);
  const auto start = rig.timer->now();
  auto outcome = lock_input(rig.state, "overlay cursor position", 250ms);
  ASSERT_TRUE(std::holds_alternative<InputGaveUp>(outcome));
  EXPECT_EQ(rig.timer->now(), start);
  EXPECT_NE(log.text().find("(this thread's own loop holds it)"), std::string::npos) << log.text();
  std::optional<InputLease> lease;
  // The callback runs inside this call: the lease is there without a single timer having been run.
  lock_input_or_fresh_on_loop(*rig.timer, rig.state, "enter after paste", [&](InputLease l) { lease.emplace(std::move(l)); });
  ASSERT_TRUE(lease.has_value());
  EXPECT_TRUE(std::holds_alternative<InputFresh>(*lease));
  EXPECT_EQ(rig.timer->now(), start);
}

// On the loop the wait is loop timers: the lease comes when the holder on
// another thread lets go.
TEST(InputLock, OnTheLoopTheLeaseComesWhenTheHolderLetsGo) {
  LockRig rig;
  std::optional<InputAcquired> held;
  // Taken on a thread that has already ended, so the holder is not the loop's own thread and the
  // wait is not given up at once.
  std::thread([&] { held.emplace(std::get<InputAcquired>(lock_input(rig.state, "field write backspace", 500ms))); })
      .join();
  rig.timer->after(30ms, [&] { held->guard.release(); });
  const auto start = rig.timer->now();
  std::optional<InputLease> lease;
  lock_input_or_fresh_on_loop(*rig.timer, rig.state, "paste keystroke", [&](InputLease l) { lease.emplace(std::move(l)); });
  EXPECT_FALSE(lease.has_value());
  while (!lease && rig.timer->run_next()) {
  }
  ASSERT_TRUE(lease.has_value());
  ASSERT_TRUE(std::holds_alternative<InputAcquired>(*lease));
  EXPECT_EQ(std::get<InputAcquired>(*lease).waited, Duration(30ms));
  EXPECT_EQ(rig.timer->now() - start, Duration(30ms));
}

TEST(InputLock, ReleasingClearsTheRecordAndFreesTheSimulator) {
  LockRig rig;
  {
    auto first = lock_input(rig.state, "paste keystroke", 500ms);
    ASSERT_TRUE(std::holds_alternative<InputAcquired>(first));
  }
  EXPECT_FALSE(rig.state.holder());
  // A timeout of 0 ms succeeds only if the lock is free already, so the end of the scope above
  // must have released it.
  EXPECT_TRUE(std::holds_alternative<InputAcquired>(lock_input(rig.state, "enter after paste", 0ms)));
}

}  // namespace
}  // namespace parlavo::delivery
