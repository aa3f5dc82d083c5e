// The gate applied to hotkeys, tray, microphone and windows, on doubles of
// those subsystems, with the account state on the fake service.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "managers/account/app_gate.hpp"
#include "support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::account_test {
namespace {

using account::AppMode;
using account::DictationGate;
using Mode = fake_service::Rule::Mode;

// Records what the gate did; the announcement is the last step of every
// application, so a test waits for it.
class Desk final : public account::GateServices {
 public:
  std::mutex mutex;
  std::condition_variable announced;
  bool onboarded = true;
  bool initialised = false;
  bool registered = false;
  int inits = 0;
  std::vector<DictationGate> events;
  std::vector<AppMode> microphone_modes;
  std::weak_ptr<account::AppGate> gate;

  bool onboarding_completed() override {
    std::lock_guard lock(mutex);
    return onboarded;
  }
  bool shortcuts_initialised() override {
    std::lock_guard lock(mutex);
    return initialised;
  }
  Result<std::vector<std::string>> register_all_shortcuts() override {
    std::lock_guard lock(mutex);
    registered = true;
    return std::vector<std::string>{};
  }
  Status init_shortcuts() override {
    std::lock_guard lock(mutex);
    ++inits;
    initialised = registered = true;
    return {};
  }
  void unregister_all_shortcuts() override {
    std::lock_guard lock(mutex);
    registered = false;
  }
  bool update_tray_menu() override { return false; }
  Status apply_microphone_mode() override {
    // The recording manager keeps the always-on stream closed in Locked.
    auto mode = gate.lock()->mode();
    std::lock_guard lock(mutex);
    microphone_modes.push_back(mode);
    return {};
  }
  Status emit_gate_changed(DictationGate value) override {
    {
      std::lock_guard lock(mutex);
      events.push_back(value);
    }
    announced.notify_all();
    return {};
  }
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex);
    return announced.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
  }
};

class Gate : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    gate_ = std::make_shared<account::AppGate>(state_, desk_);
    desk_->gate = gate_;
  }
  std::shared_ptr<Desk> desk_ = std::make_shared<Desk>();
  std::shared_ptr<account::AppGate> gate_;
};

TEST_F(Gate, AStoredSessionOutOfReachStillDictates) {
  store(service_->seed_refresh_token());
  script("POST", "/auth/token", 503, Mode::Sticky);
  account::start_account(state_, gate_, executor_);
  ASSERT_TRUE(desk_->wait_for_events(1));
  {
    // The start-up task's first look may apply the gate once more meanwhile.
    std::lock_guard lock(desk_->mutex);
    EXPECT_EQ(desk_->events[0], DictationGate::allowed);
    EXPECT_TRUE(desk_->registered);
    EXPECT_EQ(desk_->microphone_modes[0], AppMode::Unlocked);
  }
  EXPECT_EQ(state_->status(), account::AccountStatus{});
  EXPECT_EQ(gate_->mode(), AppMode::Unlocked);
}

TEST_F(Gate, NoCredentialLocksDictationAtStart) {
  parlavo::testing::LogCapture logs;
  account::start_account(state_, gate_, executor_);
  ASSERT_TRUE(desk_->wait_for_events(1));
  std::lock_guard lock(desk_->mutex);
  EXPECT_EQ(desk_->events[0], DictationGate::sign_in_required);
  EXPECT_FALSE(desk_->registered);
  EXPECT_EQ(desk_->inits, 0);
  EXPECT_EQ(desk_->microphone_modes[0], AppMode::Locked);
  bool logged = false;
  for (const auto& line : logs.lines()) logged |= line.message == "app gate: Locked";
  EXPECT_TRUE(logged);
}

TEST_F(Gate, SigningOutTakesTheHotkeysOffAndARenewalChangesNothing) {
  store(service_->seed_refresh_token());
  // Restored before the listener is installed: the start-up's own
  // application is the only one until the gate changes.
  auto token = state_->access_token();
  ASSERT_TRUE(token);
  account::start_account(state_, gate_, executor_);
  ASSERT_TRUE(desk_->wait_for_events(1));
  ASSERT_TRUE(state_->renew_access_token(*token));
  parlavo::testing::LogCapture logs;
  {
    auto session = state_->lock_session();
    state_->tokens().forget_stored_refresh_token();
    state_->clear_session(*session, false);
  }
  ASSERT_TRUE(desk_->wait_for_events(2));
  EXPECT_EQ(desk_->events, (std::vector<DictationGate>{DictationGate::allowed, DictationGate::sign_in_required}));
  EXPECT_FALSE(desk_->registered);
  bool logged = false;
  for (const auto& line : logs.lines()) {
    logged |= line.message == "The dictation hotkeys were taken off the keyboard: no account here";
  }
  EXPECT_TRUE(logged);
}

TEST_F(Gate, HotkeysTakenOffDuringTheGuideComeBackWhenItFinishes) {
  desk_->onboarded = false;
  store(service_->seed_refresh_token());
  ASSERT_TRUE(state_->access_token());
  account::start_account(state_, gate_, executor_);
  ASSERT_TRUE(desk_->wait_for_events(1));
  desk_->init_shortcuts();  // the guide asks for the hotkeys
  auto current = stored();
  ASSERT_TRUE(current);
  {
    auto session = state_->lock_session();
    state_->tokens().forget_stored_refresh_token();
    state_->clear_session(*session, false);
  }
  ASSERT_TRUE(desk_->wait_for_events(2));
  EXPECT_FALSE(desk_->registered);
  // Signed in again during the guide: the event says allowed, the keys stay off.
  auto pair = state_->refresh_tokens(*current);
  ASSERT_TRUE(pair);
  {
    auto session = state_->lock_session();
    state_->establish_session(*session, *pair, false);
  }
  ASSERT_TRUE(desk_->wait_for_events(3));
  EXPECT_EQ(desk_->events[2], DictationGate::allowed);
  EXPECT_FALSE(desk_->registered);

  {
    std::lock_guard lock(desk_->mutex);
    desk_->onboarded = true;
  }
  gate_->onboarding_finished();
  ASSERT_TRUE(desk_->wait_for_events(4));
  EXPECT_TRUE(desk_->registered);
}

}  // namespace
}  // namespace parlavo::account_test
