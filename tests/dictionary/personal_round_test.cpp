// The personal round and the personal sync commands against the fake
// service and a real settings store: the exchange between two devices of one
// account, nothing lost on a failed exchange, edits made while an exchange
// is out, the renewal, switching on and off, and the server copy's deletion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "dictionary/personal_round.hpp"
#include "dictionary/sync_commands.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace dict = parlavo::dictionary;
using dict::SyncOutcome;
using hosted::HostedError;
using Mode = fake_service::Rule::Mode;

// Exchanges the personal dictionary with the fake service and checks what each round sends, what
// it stores and what it leaves alone. A round compares the current lists with a mirror of the last
// exchange to find deletions, and sends the mark it got last time as "since". Mark and mirror may
// move only after a readable answer. Switching sync on or off also maintains the account it was
// agreed for and a deletion still owed to the server, both kept as address fingerprints.
constexpr auto kSyncPath = "/v1/dictionary/sync";

class PersonalRound : public ServiceFixture {
 protected:
  // The bodies are in sending order, so back() is the latest request.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& entry : sent(kSyncPath)) out.push_back(entry.body);
    return out;
  }
  // With no address known this is the fingerprint of an empty text, so it is only useful while
  // somebody is signed in.
  std::string seed_fingerprint() { return dict::address_fingerprint(state_->status().email.value_or("")); }

  void hold_sync(std::string name) {
    fake_service::Rule rule;
    rule.method = "POST";
    rule.path = kSyncPath;
    // Only the next exchange is held; a later round in the same test runs through.
    rule.mode = Mode::Once;
    rule.action.hold = std::move(name);
    service_->load(rule);
  }
};

TEST_F(PersonalRound, TwoDevicesOfOneAccountExchangeAdditionsAndDeletions) {
  local_->change([](auto& s) { s.custom_words = {"Zug", "Bahn"}; });
  // The outcome reads as entries taken in, entries removed here and entries now held.
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), true), (SyncOutcome{0, 0, 2}));
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0],
            R"({"since":null,"entries":[{"kind":"word","spoken":"Zug","written":null,"source":"manual"},)"
            R"({"kind":"word","spoken":"Bahn","written":null,"source":"manual"}],"removed":[]})");

  LocalDictionary second(temp_.path() / "d2");
  // The second device has its own settings but shares the account state, so both talk to the same
  // server copy.
  second.dictionary.account = state_;
  EXPECT_EQ(dict::set_dictionary_sync(second.dictionary, true), (SyncOutcome{2, 0, 2}));
  // The order in which entries arrive from the service is not part of the rule, so only the
  // content is compared.
  EXPECT_THAT(second.read().custom_words, ::testing::UnorderedElementsAre("Zug", "Bahn"));

  local_->change([](auto& s) { s.custom_words = {"Zug"}; });
  // The deletion made on this device is sent but not counted as a removal; the second device below
  // does count it.
  EXPECT_EQ(dict::sync_dictionary_now(dictionary()), (SyncOutcome{0, 0, 1}));
  EXPECT_NE(bodies().back().find(R"("removed":[{"kind":"word","spoken":"Bahn"}])"), std::string::npos);
  EXPECT_EQ(dict::sync_dictionary_now(second.dictionary), (SyncOutcome{0, 1, 1}));
  EXPECT_EQ(second.read().custom_words, std::vector<std::string>{"Zug"});
  // A word added and deleted between two rounds is never sent.
  local_->change([](auto& s) { s.custom_words = {"Zug", "Tram"}; });
  // No round ran while "Tram" was in the list, so it never reached the mirror and its removal
  // leaves no trace to send.
  local_->change([](auto& s) { s.custom_words = {"Zug"}; });
  EXPECT_EQ(dict::sync_dictionary_now(dictionary()), (SyncOutcome{0, 0, 1}));
  EXPECT_EQ(bodies().back().find("Tram"), std::string::npos);
}

TEST_F(PersonalRound, AFailedExchangeWritesNothing) {
  local_->change([](auto& s) {
    s.custom_words = {"Zug"};
    s.dictionary_sync_enabled = true;
    s.dictionary_sync_since = "mark-1";
    // "Bahn" is in the mirror but not in the words, which is how a deletion waiting to be sent
    // looks.
    s.dictionary_sync_mirror = {{"word", "Zug"}, {"word", "Bahn"}};
  });
  struct Case {
    int status;
    std::string body;
    HostedError error;
  };
  // Statuses alone do not decide. A 200 without the new mark, or with an entry lacking its spoken
  // form, fails like a 503. Only 404 is kept apart, as a service that does not offer the exchange.
  const Case cases[] = {
      {503, "", HostedError::unreachable},
      {429, "", HostedError::unreachable},
      {204, "", HostedError::unreachable},
      {200, R"({"entries":[]})", HostedError::unreachable},
      {200, R"({"now":"m","entries":[{"kind":"word"}]})", HostedError::unreachable},
      {404, "", HostedError::unsupported},
  };
  const auto before = local_->read();
  for (const auto& c : cases) {
    script_answer("POST", kSyncPath, c.status, c.body);
    auto round = dict::run_round(*local_->settings, *state_);
    ASSERT_FALSE(round) << c.status << " " << c.body;
    EXPECT_EQ(round.error(), c.error) << c.status << " " << c.body;
    // The whole record is compared. Had a failed round moved the mirror, the pending deletion of
    // "Bahn" would be lost.
    EXPECT_EQ(local_->read(), before) << c.status << " " << c.body;
  }
  // The deletion still goes out with the next round that gets through.
  ASSERT_TRUE(dict::run_round(*local_->settings, *state_));
  EXPECT_NE(bodies().back().find(R"("since":"mark-1")"), std::string::npos);
  EXPECT_NE(bodies().back().find(R"("removed":[{"kind":"word","spoken":"Bahn"}])"), std::string::npos);
}

TEST_F(PersonalRound, EditsMadeWhileTheExchangeIsOutGoOutNextRound) {
  local_->change([](auto& s) {
    s.custom_words = {"Zug", "Bahn"};
    s.dictionary_sync_enabled = true;
  });
  hold_sync("exchange");
  auto round = std::async(std::launch::async, [&] { return dict::run_round(*local_->settings, *state_); });
  // Waits until the service has received the request, so the edit below surely comes after the
  // body was built.
  ASSERT_TRUE(service_->wait_for_held("exchange", 1, std::chrono::seconds(10)));
  // One addition and one deletion at once, neither known to the exchange under way.
  local_->change([](auto& s) { s.custom_words = {"Zug", "Neu"}; });
  service_->release("exchange");
  ASSERT_TRUE(round.get());
  auto after = local_->read();
  // The answer to the older list must neither bring "Bahn" back nor drop "Neu".
  EXPECT_EQ(after.custom_words, (std::vector<std::string>{"Zug", "Neu"}));

  ASSERT_TRUE(dict::run_round(*local_->settings, *state_));
  const auto next = bodies().back();
  EXPECT_NE(next.find(R"({"kind":"word","spoken":"Neu","written":null,"source":"manual"})"), std::string::npos) << next;
  // This works only if the first round put "Bahn" into the mirror because it was sent, although
  // the list no longer held it when the answer came.
  EXPECT_NE(next.find(R"("removed":[{"kind":"word","spoken":"Bahn"}])"), std::string::npos) << next;
  EXPECT_EQ(local_->read().dictionary_sync_mirror,
            (std::vector<settings::DictionaryKey>{{"word", "Zug"}, {"word", "Neu"}}));
}

TEST_F(PersonalRound, ARefusedTokenIsRenewedOnce) {
  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  // Fetches a token beforehand, so the round starts with one that the service can refuse.
  ASSERT_TRUE(state_->access_token());
  fake_service::Rule rule;
  rule.method = "POST";
  rule.path = kSyncPath;
  rule.mode = Mode::Sticky;
  // The refusals stop only when the token has been renewed; simply repeating the request would not
  // get through.
  rule.action.until_renewed = true;
  service_->load(rule);
  LogCapture capture;
  EXPECT_TRUE(dict::run_round(*local_->settings, *state_));
  EXPECT_EQ(bodies().size(), 2u);
  EXPECT_TRUE(logged(capture, "dictionary sync: the access token was refused; renewing once"));
}

TEST_F(PersonalRound, ASecondRefusalEndsTheRound) {
  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  script_answer("POST", kSyncPath, 401, "", Mode::Sticky);
  auto refused = dict::run_round(*local_->settings, *state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), HostedError::unauthorized);
  // The first try and one after the renewal. A third request would mean the round keeps renewing
  // against a service that goes on refusing.
  EXPECT_EQ(bodies().size(), 2u);
}

TEST_F(PersonalRound, WithSyncOffOrSignedOutNothingIsSent) {
  local_->change([](auto& s) {
    s.custom_words = {"a", "b", "c"};
    s.dictionary_replacements = {{"x", "y", false, {}}, {"z", "w", false, {}}};
    s.dictionary_snippets = {{"s", "t"}};
  });
  // With sync off the call succeeds and just reports the entries held: 3 words, 2 replacements and
  // 1 snippet.
  EXPECT_EQ(dict::sync_dictionary_now(dictionary()), (SyncOutcome{0, 0, 6}));

  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  // The state is made anew and the stored secret removed before its first use, so it has nothing
  // to sign in with.
  auto nobody = make_state(service_->base());
  vault_->secret.reset();
  local_->dictionary.account = nobody;
  EXPECT_EQ(dict::sync_dictionary_now(dictionary()), std::unexpected(std::string("not_signed_in")));
  EXPECT_TRUE(bodies().empty());
}

TEST_F(PersonalRound, SwitchingOnStartsAFullExchangeAndDropsAPendingDeletion) {
  local_->change([](auto& s) {
    s.custom_words = {"Zug"};
    s.dictionary_sync_since = "old";
    s.dictionary_sync_mirror = {{"word", "Gone"}};
    s.dictionary_sync_forget_pending_for = "someone";
  });
  // The second pass switches on what is already on. It must start from nothing again, although the
  // first pass stored a new mark and mirror. "Gone" must not be sent as a deletion, since the old
  // mirror is discarded.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dict::set_dictionary_sync(dictionary(), true));
    EXPECT_NE(bodies().back().find(R"({"since":null,)"), std::string::npos);
    EXPECT_NE(bodies().back().find(R"("removed":[])"), std::string::npos);
  }
  auto s = local_->read();
  EXPECT_TRUE(s.dictionary_sync_enabled);
  // The consent is tied to the account signed in at this moment, which is what switching off later
  // compares against.
  EXPECT_EQ(s.dictionary_sync_consent_for, seed_fingerprint());
  EXPECT_FALSE(s.dictionary_sync_forget_pending_for);

  script_answer("POST", kSyncPath, 404, "");
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), true), std::unexpected(std::string("unsupported")));
  s = local_->read();
  // A service without the exchange cannot work later either, so sync is switched off again and the
  // consent withdrawn.
  EXPECT_FALSE(s.dictionary_sync_enabled);
  EXPECT_FALSE(s.dictionary_sync_consent_for);

  script_answer("POST", kSyncPath, 503, "");
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), true), std::unexpected(std::string("unreachable")));
  // An unreachable service is taken as passing trouble: sync stays on and a later round can try
  // again.
  EXPECT_TRUE(local_->read().dictionary_sync_enabled);
}

TEST_F(PersonalRound, SwitchingOffDeletesTheServerCopyOrLeavesItPending) {
  local_->change([](auto& s) {
    s.custom_words = {"a", "b", "c"};
    s.dictionary_replacements = {{"x", "y", false, {}}, {"z", "w", false, {}}};
    s.dictionary_snippets = {{"s", "t"}};
  });
  ASSERT_TRUE(dict::set_dictionary_sync(dictionary(), true));

  // Sync is switched off on the device even though the service fails; only the deletion of its
  // copy stays owed.
  script_answer("DELETE", "/v1/dictionary", 500, "");
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), false), std::unexpected(std::string("unreachable")));
  auto s = local_->read();
  EXPECT_FALSE(s.dictionary_sync_enabled);
  EXPECT_FALSE(s.dictionary_sync_consent_for);
  EXPECT_EQ(s.dictionary_sync_forget_pending_for, seed_fingerprint());
  // Mark and mirror are kept as long as the server copy may still exist.
  EXPECT_TRUE(s.dictionary_sync_since);
  EXPECT_FALSE(s.dictionary_sync_mirror.empty());

  // Switching off once more, with sync already off, repeats the owed deletion and clears what was
  // kept for it.
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), false), (SyncOutcome{0, 0, 6}));
  s = local_->read();
  EXPECT_FALSE(s.dictionary_sync_forget_pending_for);
  EXPECT_FALSE(s.dictionary_sync_since);
  EXPECT_TRUE(s.dictionary_sync_mirror.empty());
  // The shorter path also matches the exchange requests, so they are subtracted. What remains are
  // the two deletions, the failed one and the repeated one.
  EXPECT_EQ(sent("/v1/dictionary").size() - bodies().size(), 2u);
}

TEST_F(PersonalRound, SwitchingOffNeverDeletesAnotherAccountsCopy) {
  local_->change([](auto& s) {
    s.custom_words = {"a"};
    s.dictionary_sync_enabled = true;
    // The consent belongs to a different account than the one signed in.
    s.dictionary_sync_consent_for = dict::address_fingerprint("other@example.org");
  });
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), false), (SyncOutcome{0, 0, 1}));
  // Deleting now would hit the copy of the signed-in account, which never agreed to this sync, so
  // nothing goes out.
  EXPECT_TRUE(sent("/v1/dictionary").empty());
  auto s = local_->read();
  EXPECT_FALSE(s.dictionary_sync_enabled);
  // The deletion stays noted for the account it belongs to.
  EXPECT_EQ(s.dictionary_sync_forget_pending_for, dict::address_fingerprint("other@example.org"));
}

TEST_F(PersonalRound, WithNobodySignedInSwitchingOnKeepsSyncOnAndOffStillTries) {
  auto nobody = make_state(service_->base());
  vault_->secret.reset();
  local_->dictionary.account = nobody;
  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), true), std::unexpected(std::string("not_signed_in")));
  // The wish to sync is kept although the round could not run, but without an address there is no
  // account to record the consent for.
  EXPECT_TRUE(local_->read().dictionary_sync_enabled);
  EXPECT_FALSE(local_->read().dictionary_sync_consent_for);

  EXPECT_EQ(dict::set_dictionary_sync(dictionary(), false), std::unexpected(std::string("not_signed_in")));
  auto s = local_->read();
  EXPECT_FALSE(s.dictionary_sync_enabled);
  // No consent was recorded, so there is no account whose copy would have to be deleted later.
  EXPECT_FALSE(s.dictionary_sync_forget_pending_for);
}

TEST_F(PersonalRound, ForgettingAnsweredWithARefusalClearsNothing) {
  local_->change([](auto& s) {
    s.dictionary_sync_since = "m";
    s.dictionary_sync_mirror = {{"word", "a"}};
  });
  script_answer("DELETE", "/v1/dictionary", 401, "");
  LogCapture capture;
  // Forgetting maps a 401 to unreachable, unlike the exchange, which reports unauthorized.
  EXPECT_EQ(dict::forget_server_copy(*local_->settings, *state_), std::unexpected(HostedError::unreachable));
  EXPECT_TRUE(logged(capture, "dictionary sync: forgetting was answered 401"));
  // The mark survives, so the deletion has not been taken as done.
  EXPECT_EQ(local_->read().dictionary_sync_since, "m");
}

TEST(AddressFingerprint, TrimsAndLowerCasesBeforeHashing) {
  const std::string expected = "e16bfe08be114c7b3737aa01ce504ebcb5d13fc44897c38c6cac63ddc7151463";
  EXPECT_EQ(dict::address_fingerprint("a@example.org"), expected);
  // Consent and pending deletions are matched by fingerprint. If case or outer spaces changed it,
  // one account would look like two.
  EXPECT_EQ(dict::address_fingerprint("  A@Example.ORG \n"), expected);
}

}  // namespace
}  // namespace parlavo::dictionary_test
