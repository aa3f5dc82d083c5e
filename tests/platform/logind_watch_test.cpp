// The session watch on logind against a logind of the test's own on a
// private bus: the signals that mean the keyboard may have changed unseen
// reach the handler, the others do not.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logind/logind_watch.hpp"
#include "tests/support/fake_logind.hpp"

namespace parlavo::platform::logind {
namespace {

using parlavo::testing::Peer;
using parlavo::testing::PrivateBus;

class Reasons {
 public:
  SessionLockWatch::Handler handler() {
    return [this](std::string_view reason) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(reason);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(SessionWatchTest, LockUnlockAndResumeOfLogindReachTheHandler) {
  PrivateBus bus;
  Peer logind(bus.address(), true);
  Reasons reasons;
  auto watch = start_session_watch(reasons.handler(), bus.address());
  ASSERT_TRUE(watch) << watch.error().message;

  // Another client cannot speak for logind; the bus has passed its signal
  // on (or not) before logind's own go out.
  Peer impostor(bus.address(), false);
  impostor.session_signal("Lock");
  impostor.round_trip();

  logind.session_signal("Lock");
  logind.session_signal("PauseDevice");  // the same interface, nothing to do with keys
  logind.session_signal("Unlock");
  logind.prepare_for_sleep(true);  // going to sleep: nothing to resync yet
  logind.prepare_for_sleep(false);
  EXPECT_EQ(reasons.wait_for(3), (std::vector<std::string>{"lock", "unlock", "resume"}));
}

TEST(SessionWatchTest, NoBusFailsTheStart) {
  Reasons reasons;
  auto watch = start_session_watch(reasons.handler(), "unix:path=/nonexistent/parlavo-no-bus");
  ASSERT_FALSE(watch);
  EXPECT_TRUE(watch.error().message.starts_with("cannot reach the bus of logind: ")) << watch.error().message;
}

}  // namespace
}  // namespace parlavo::platform::logind
