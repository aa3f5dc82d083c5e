// Without a Secret Service (the session bus cannot be reached) the entry
// reads none, writes fail with the session's warning and deletes are
// ignored; the D-Bus cause is logged once per process. Nothing is kept
// anywhere else, so the next run starts signed out.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret/keyring_store.hpp"
#include "support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::account_test {
namespace {

class NoSecretService : public AccountFixture {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    AccountFixture::SetUp();
    keyring_ = std::make_shared<account::RefreshTokenStore>(platform::secret::open_keyring_store(account::refresh_token_entry()), executor_);
  }
  std::shared_ptr<account::RefreshTokenStore> keyring_;
};

TEST_F(NoSecretService, ASessionLivesForTheRunAndTheNextRunIsSignedOut) {
  parlavo::testing::LogCapture logs;
  EXPECT_FALSE(keyring_->token_stored());
  EXPECT_EQ(keyring_->read_stored_refresh_token(), std::nullopt);
  keyring_->forget_stored_refresh_token();

  auto state = account::AccountState::create({service_->base(), service_->base(), true, {}}, keyring_);
  ASSERT_TRUE(state);
  auto pair = (*state)->refresh_tokens(service_->seed_refresh_token());
  ASSERT_TRUE(pair);
  {
    auto session = (*state)->lock_session();
    (*state)->establish_session(*session, *pair, false);
  }
  EXPECT_EQ((*state)->status(), (account::AccountStatus{true, "seed@example.org"}));
  EXPECT_EQ((*state)->gate(), account::DictationGate::allowed);

  int dbus_warnings = 0;
  int store_warnings = 0;
  for (const auto& line : logs.lines()) {
    dbus_warnings += line.message.starts_with("account: the Secret Service cannot be used (");
    store_warnings +=
        line.message == "account: the refresh token could not be stored; this session ends with the app";
    EXPECT_EQ(line.message.find(pair->refresh_token), std::string::npos);
    EXPECT_EQ(line.message.find(pair->access_token), std::string::npos);
  }
  EXPECT_EQ(dbus_warnings, 1);
  EXPECT_EQ(store_warnings, 1);

  auto next_run = std::make_shared<account::RefreshTokenStore>(platform::secret::open_keyring_store(account::refresh_token_entry()), executor_);
  auto next = account::AccountState::create({service_->base(), service_->base(), true, {}}, next_run);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)->gate(), account::DictationGate::sign_in_required);
}

}  // namespace
}  // namespace parlavo::account_test
