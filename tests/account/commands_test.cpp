// The account commands against the fake service: nothing is thrown away
// until the service confirmed, and the consent to dictionary synchronisation
// leaves with the account and comes back with the same address.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <future>
#include <thread>

#include "managers/account/account_commands.hpp"
#include "settings/settings_store.hpp"
#include "support.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::account_test {
namespace {

using account::AccountError;
using account::AccountStatus;
using account::DictationGate;
using Mode = fake_service::Rule::Mode;

// Adds a settings store to the account fixture, because signing in, signing out and deleting
// change the session and the synchronisation consent together.
class Commands : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    settings_ = std::make_unique<settings::SettingsStore>(settings::SettingsStoreConfig{temp_.path() / "data", {}});
  }
  void sign_in_from_store() {
    store(service_->seed_refresh_token());
    // An ASSERT in a helper leaves only the helper: the test is marked failed, but its body goes
    // on.
    ASSERT_TRUE(state_->status().signed_in);
  }
  // Fills all four synchronisation fields. The "stale" mark and the fixed date are there to be
  // recognised afterwards, so a test can tell which fields a command cleared and which it left
  // alone.
  void consent(bool enabled, std::optional<std::string> address) {
    auto record = settings_->get_settings();
    record.dictionary_sync_enabled = enabled;
    record.dictionary_sync_consent_for = address ? std::optional(account::address_fingerprint(*address)) : std::nullopt;
    record.dictionary_sync_forget_pending_for = "stale";
    record.dictionary_sync_since = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(settings_->write_settings(record));
  }
  std::unique_ptr<settings::SettingsStore> settings_;
};

// Compares the whole message, so a change of wording in the log breaks the tests that use it.
bool logged(const parlavo::testing::LogCapture& logs, std::string_view message) {
  for (const auto& line : logs.lines()) {
    if (line.message == message) return true;
  }
  return false;
}

TEST_F(Commands, StatusAndGateOfADeviceWithoutAccount) {
  EXPECT_EQ(account::to_json(account::account_status(*state_)).dump(), R"({"signed_in":false,"email":null})");
  EXPECT_EQ(account::account_gate(*state_), DictationGate::sign_in_required);
  store("stored");
  // A new state opens the gate on the stored token alone. The empty journal shows that neither the
  // status nor the gate sent a request.
  auto fresh = make_state(service_->base());
  EXPECT_EQ(account::account_gate(*fresh), DictationGate::allowed);
  EXPECT_TRUE(service_->journal().empty());
}

TEST_F(Commands, AnUnconfirmedSignOutKeepsEverything) {
  sign_in_from_store();
  // The second round needs no new sign-in, because the refusal in the first must have left the
  // session intact. A 401 counts as unconfirmed just like a 500.
  for (int status : {401, 500}) {
    script("POST", "/auth/logout", status, Mode::Once);
    parlavo::testing::LogCapture logs;
    auto answer = account::account_sign_out(*state_, *settings_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), AccountError::revoke_unconfirmed);
    EXPECT_TRUE(logged(logs, "account: the sign-out was not confirmed (" + std::to_string(status) + "); the session is kept"));
    EXPECT_TRUE(stored());
    EXPECT_EQ(account::account_status(*state_), (AccountStatus{true, "seed@example.org"}));
  }
}

TEST_F(Commands, ASignOutHeldPastTheLimitIsUnreachable) {
  // The limit holds the sign-in too, which must get through on a loaded
  // machine: long enough for that, and the sign-out is never answered.
  state_ = make_state(service_->base(), http::Limits{std::chrono::seconds(3)});
  sign_in_from_store();
  fake_service::Rule rule;
  rule.method = "POST";
  rule.path = "/auth/logout";
  // Silence is told apart from a refusal: an answer with an error status gives revoke_unconfirmed,
  // none within the three seconds gives unreachable. The token stays in both cases.
  rule.action.never_answer = true;
  service_->load(rule);
  EXPECT_EQ(account::account_sign_out(*state_, *settings_).error(), AccountError::unreachable);
  EXPECT_TRUE(stored());
}

TEST_F(Commands, AConfirmedSignOutLeavesTheConsentForTheSameAddress) {
  sign_in_from_store();
  consent(true, "seed@example.org");
  auto answer = account::account_sign_out(*state_, *settings_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, AccountStatus{});
  EXPECT_FALSE(stored());
  EXPECT_EQ(account::account_gate(*state_), DictationGate::sign_in_required);
  auto record = settings_->get_settings();
  EXPECT_FALSE(record.dictionary_sync_enabled);
  // Synchronisation is off and its start date gone, but the fingerprint stays, as a later sign-in
  // with the same address needs it to restore the consent. The pending "stale" mark is not the
  // sign-out's to clear.
  EXPECT_EQ(record.dictionary_sync_consent_for, account::address_fingerprint("seed@example.org"));
  EXPECT_EQ(record.dictionary_sync_forget_pending_for, "stale");
  EXPECT_EQ(record.dictionary_sync_since, std::nullopt);
}

TEST_F(Commands, ASignOutWithoutStoredTokenSendsNothing) {
  auto before = settings_->get_settings();
  // Switched on beforehand so that a sign-out that wrongly settled the consent would show in the
  // last check.
  before.dictionary_sync_enabled = true;
  ASSERT_TRUE(settings_->write_settings(before));
  EXPECT_EQ(account::account_sign_out(*state_, *settings_).error(), AccountError::not_signed_in);
  EXPECT_TRUE(service_->journal().empty());
  EXPECT_TRUE(settings_->get_settings().dictionary_sync_enabled);
}

TEST_F(Commands, AConfirmedDepartureWhoseEntryStaysKeepsTheGateShut) {
  sign_in_from_store();
  // The service confirms but the local delete fails. The command still succeeds, and this state
  // keeps the gate shut although the token is there, unlike a new state, which would open it on a
  // stored token.
  vault_->refuse_deletes = true;
  parlavo::testing::LogCapture logs;
  ASSERT_TRUE(account::account_sign_out(*state_, *settings_));
  EXPECT_TRUE(stored());
  EXPECT_TRUE(state_->has_stored_session());  // the next read finds it again
  EXPECT_EQ(account::account_gate(*state_), DictationGate::sign_in_required);
  EXPECT_TRUE(logged(logs, "account: the stored refresh token could not be deleted; it stays unused"));
}

TEST_F(Commands, DeletionRenewsOnceAndSettlesTheConsent) {
  sign_in_from_store();
  consent(true, "seed@example.org");
  // Refuses only the first DELETE. The session is renewed and the request repeated, which makes
  // the two requests counted below.
  script("DELETE", "/auth/account", 401, Mode::Once);
  auto answer = account::account_delete(*state_, *settings_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(account::to_json(*answer).dump(), R"({"signed_in":false,"email":null})");
  EXPECT_EQ(requests("DELETE", "/auth/account"), 2U);
  EXPECT_FALSE(stored());
  auto record = settings_->get_settings();
  EXPECT_FALSE(record.dictionary_sync_enabled);
  // A deletion goes further than a sign-out: the fingerprint and the pending mark are cleared too,
  // so no later sign-in can restore the consent.
  EXPECT_EQ(record.dictionary_sync_consent_for, std::nullopt);
  EXPECT_EQ(record.dictionary_sync_forget_pending_for, std::nullopt);
}

TEST_F(Commands, DeletionRefusedTwiceIsUnconfirmed) {
  sign_in_from_store();
  // Sticky refuses the repeated request as well. The count of two shows that there is one renewal
  // and no third attempt.
  script("DELETE", "/auth/account", 401, Mode::Sticky);
  parlavo::testing::LogCapture logs;
  EXPECT_EQ(account::account_delete(*state_, *settings_).error(), AccountError::delete_unconfirmed);
  EXPECT_TRUE(logged(logs, "account: the deletion was not confirmed (401); the account is kept"));
  EXPECT_EQ(requests("DELETE", "/auth/account"), 2U);
  EXPECT_TRUE(stored());
}

TEST_F(Commands, DeletionWhoseRenewalIsRefusedSendsOneRequest) {
  sign_in_from_store();
  script("DELETE", "/auth/account", 401, Mode::Once);
  // Set after the sign-in, so this single refusal meets the renewal that the 401 on DELETE sets
  // off. The error is then `refused`, not delete_unconfirmed, and the DELETE is not repeated.
  script("POST", "/auth/token", 401, Mode::Once);
  EXPECT_EQ(account::account_delete(*state_, *settings_).error(), AccountError::refused);
  EXPECT_EQ(requests("DELETE", "/auth/account"), 1U);
}

TEST_F(Commands, DeletionWithoutLiveSessionSendsNothing) {
  EXPECT_EQ(account::account_delete(*state_, *settings_).error(), AccountError::not_signed_in);
  store(service_->seed_refresh_token());
  auto out_of_reach = make_state(service_->base());
  // A stored token alone is not a live session: with the token request answered by 503, the
  // deletion ends as not_signed_in before any DELETE is sent.
  script("POST", "/auth/token", 503, Mode::Sticky);
  EXPECT_EQ(account::account_delete(*out_of_reach, *settings_).error(), AccountError::not_signed_in);
  EXPECT_EQ(requests("DELETE", "/auth/account"), 0U);
}

TEST_F(Commands, SigningInWithTheSameAddressRestoresTheConsent) {
  struct Case {
    bool enabled;
    std::optional<std::string> consent_for;
    bool restored;
  };
  // The first case differs from the service's address in capitals and outer spaces only, which the
  // fingerprint must ignore. The last is already enabled, so nothing is restored or announced and
  // the setting stays on.
  const Case cases[] = {
      {false, " SEED@example.ORG ", true},
      {false, "other@example.org", false},
      {false, std::nullopt, false},
      {true, "seed@example.org", false},
  };
  for (const auto& c : cases) {
    consent(c.enabled, c.consent_for);
    int announced = 0;
    auto answer = account::account_sign_in(
        *state_, *settings_, false,
        [](const std::string& url) {
          // Plays the browser by fetching the address and following its redirects. A thread of its
          // own lets the callback return while the transfer runs, so the sign-in can go on; `url`
          // is copied because the thread may outlive the callback's reference.
          std::thread([url] {
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            // Discards the page; returning the full size tells libcurl that everything was taken,
            // as any other count aborts the transfer. The plus sign turns the lambda into the
            // plain function pointer that a variadic call needs.
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
            curl_easy_perform(h);
            curl_easy_cleanup(h);
          }).detach();
          return Status{};
        },
        [&] {
          ++announced;
          return Status{};
        });
    ASSERT_TRUE(answer);
    EXPECT_EQ(settings_->get_settings().dictionary_sync_enabled, c.enabled || c.restored);
    // The announcement belongs to a restored consent, not to each sign-in: one call in the first
    // case, none in the other three.
    EXPECT_EQ(announced, c.restored ? 1 : 0);
  }
}

}  // namespace
}  // namespace parlavo::account_test
