// The dictionary sweep on a virtual clock against the fake service: its
// timing, the ticks that do nothing, skipping when the hold is taken, the
// late deletion for the consenting account only, and when it announces
// settings-changed.

#include <gtest/gtest.h>

#include <atomic>

#include "dictionary/personal_round.hpp"
#include "dictionary/shared_calls.hpp"
#include "dictionary/sweep.hpp"
#include "support.hpp"
#include "tests/settings/test_support.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace dict = parlavo::dictionary;
namespace sweep = parlavo::dictionary::dictionary_sweep;
using std::chrono::seconds;

// Runs the sweep's tick against the fake service, either directly or through Sweep::run on a
// ManualScheduler, and checks its result, its log lines and the requests that went out. A tick may
// retry a pending deletion, run the personal round and run the shared round, depending on what the
// settings hold, so a test sets those first. announced_ counts the calls of the callback handed to
// the sweep. It and the request counts add up over a whole test, so later expectations include
// earlier ticks.
class Sweep : public ServiceFixture {
 protected:
  // The callback reports success and holds a pointer to the fixture, so whatever keeps it must be
  // gone before the fixture is.
  sweep::EmitSettingsChanged emit() {
    return [this] {
      ++announced_;
      return Status{};
    };
  }
  sweep::TickResult tick() { return sweep::tick(dictionary(), emit()); }
  std::size_t syncs() const { return requests("POST", "/v1/dictionary/sync"); }
  // Clears the stored secret and puts a fresh account state in place, so that neither the vault
  // nor memory still holds a session. state_ keeps pointing to the former one.
  void sign_out() {
    vault_->secret.reset();
    local_->dictionary.account = make_state(service_->base());
  }
  // Keeps the sweep's own lines by their prefix, so what other parts log in the same tick cannot
  // upset an exact comparison.
  std::vector<std::string> sweep_lines(const LogCapture& capture) const {
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
      if (line.message.starts_with("dictionary sweep:")) out.push_back(line.message);
    return out;
  }

  std::atomic<int> announced_{0};
};

TEST_F(Sweep, TicksNinetySecondsAfterStartThenNineHundredAfterEachEnd) {
  // With the personal sync on, a tick that runs sends one POST, which makes syncs() a count of
  // ticks that ran.
  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  settings::testing::ManualScheduler clock;
  // The fixture outlives the task, which is dropped at the end of the test.
  auto task = sweep::Sweep::run(std::shared_ptr<dict::DictionaryState>(&local_->dictionary, [](auto*) {}),
                                clock.schedule(), emit());
  // Each due time is checked from both sides: nothing one second early, one more request on the
  // second itself.
  clock.advance(seconds(89));
  EXPECT_EQ(syncs(), 0u);
  clock.advance(seconds(1));
  EXPECT_EQ(syncs(), 1u);
  clock.advance(seconds(899));
  EXPECT_EQ(syncs(), 1u);
  clock.advance(seconds(1));
  EXPECT_EQ(syncs(), 2u);

  // A tick that finds the hold taken is skipped, not delayed.
  {
    // Stands in for a round started by hand. It has to live until after the advance, so the tick
    // finds it taken.
    auto held = dictionary().sweep.hold();
    LogCapture capture;
    clock.advance(seconds(900));
    EXPECT_EQ(syncs(), 2u);
    EXPECT_TRUE(logged(capture, "dictionary sweep: eine Runde von Hand läuft, diese fällt aus"));
  }
  // The skipped tick still sets the next one 900 seconds on. Ticks fall due at 90, 990, 1890
  // (skipped) and 2790 seconds, and letting go of the hold brings none forward.
  clock.advance(seconds(899));
  EXPECT_EQ(syncs(), 2u);
  clock.advance(seconds(1));
  EXPECT_EQ(syncs(), 3u);

  // Dropping the task must also call off the tick it had planned.
  task.reset();
  clock.advance(seconds(900));
  EXPECT_EQ(syncs(), 3u);
}

// The two cases differ in the log: a device with no sync, shared dictionary or pending deletion
// stays silent, while one that has work but no session leaves exactly one line.
TEST_F(Sweep, WithNothingToDoOrNobodySignedInNoServiceIsCalled) {
  {
    LogCapture capture;
    EXPECT_EQ(tick(), sweep::TickResult::nothing_to_do);
    EXPECT_TRUE(sweep_lines(capture).empty());
  }
  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  sign_out();
  LogCapture capture;
  EXPECT_EQ(tick(), sweep::TickResult::no_session);
  EXPECT_EQ(sweep_lines(capture), std::vector<std::string>{"dictionary sweep: keine Sitzung, diese Runde fällt aus"});
  EXPECT_EQ(syncs(), 0u);
  EXPECT_EQ(requests("GET", "/v1/dictionaries"), 0u);
}

TEST_F(Sweep, AnnouncesOnlyVisibleChanges) {
  local_->change([](auto& s) {
    s.dictionary_sync_enabled = true;
    s.custom_words = {"Zug"};
  });
  EXPECT_EQ(tick(), sweep::TickResult::ran);
  EXPECT_EQ(announced_.load(), 0);  // the service took the word, the device gained nothing

  // A word the device does not have yet, so this tick changes the lists the user sees.
  script_answer("POST", "/v1/dictionary/sync", 200, R"({"now":"m","entries":[{"kind":"word","spoken":"Bahn"}]})");
  tick();
  EXPECT_EQ(announced_.load(), 1);

  // A shared dictionary that vanished changes what the user sees.
  local_->change([](auto& s) {
    settings::SharedDictionary d;
    d.id = "7";
    d.name = "Team";
    d.role = "member";
    s.shared_dictionaries = {d};
  });
  // The fake knows no dictionary 7, so its own list is empty and the local one becomes a vanished
  // one. The personal round runs in this tick too but brings nothing new, hence one more call, not
  // two.
  tick();
  EXPECT_EQ(announced_.load(), 2);
  EXPECT_EQ(local_->read().vanished_shared_dictionaries.size(), 1u);

  // A failing personal round does not keep the shared round from running.
  local_->change([](auto& s) {
    // Needed because the tick before left no shared dictionary on the device, and without one the
    // shared round would not run at all.
    settings::SharedDictionary d;
    d.id = "8";
    s.shared_dictionaries = {d};
  });
  script_answer("POST", "/v1/dictionary/sync", 503, "");
  LogCapture capture;
  tick();
  EXPECT_TRUE(logged(capture, "dictionary sweep: der persönliche Abgleich fiel aus (unreachable)"));
  // One list call from the tick that lost dictionary 7 and one from this tick. The first two ticks
  // made none, as the device knew no shared dictionary then.
  EXPECT_EQ(requests("GET", "/v1/dictionaries"), 2u);

  // The service's own label reaches the log on one line.
  local_->change([](auto& s) {
    settings::SharedDictionary d;
    d.id = "9";
    s.shared_dictionaries = {d};
  });
  // The JSON escape turns into a real line feed when the body is read. The log must show it as
  // \x0a, or the label could break the line in two.
  script_answer("GET", "/v1/dictionaries", 403, R"({"error":"bad\nlabel"})");
  tick();
  EXPECT_TRUE(logged(capture, "dictionary sweep: der geteilte Abgleich fiel aus (bad\\x0alabel)"));
}

// The dictionary exists at the service, but the device has not heard of it. The sweep does not go
// looking: it leaves finding new dictionaries to a round started elsewhere.
TEST_F(Sweep, RunsTheSharedRoundOnlyWhenTheDeviceKnowsASharedDictionary) {
  ASSERT_TRUE(dict::shared_dictionary::call_path(*state_, "POST", "/v1/dictionaries", nlohmann::json{{"name", "F"}}));
  local_->change([](auto& s) { s.dictionary_sync_enabled = true; });
  tick();
  EXPECT_EQ(requests("GET", "/v1/dictionaries"), 0u);
  EXPECT_TRUE(local_->read().shared_dictionaries.empty());
}

// The setting holds the fingerprint of the address whose copy is to be deleted. The sweep compares
// it with the signed-in account, so a deletion asked for by one account never reaches another's
// copy. The personal sync is off here, which shows that the pending mark alone gives a tick work.
TEST_F(Sweep, RetriesAPendingDeletionOnlyForTheAccountItBelongsTo) {
  const auto other = dict::address_fingerprint("other@example.org");
  local_->change([&](auto& s) { s.dictionary_sync_forget_pending_for = other; });
  tick();
  EXPECT_EQ(requests("DELETE", "/v1/dictionary"), 0u);
  EXPECT_EQ(local_->read().dictionary_sync_forget_pending_for, other);

  const auto own = dict::address_fingerprint(state_->status().email.value_or(""));
  local_->change([&](auto& s) { s.dictionary_sync_forget_pending_for = own; });
  // Answers just the first attempt. The next tick gets the fake's own answer and succeeds.
  script_answer("DELETE", "/v1/dictionary", 503, "");
  {
    LogCapture capture;
    tick();
    EXPECT_TRUE(logged(capture, "dictionary sweep: das Löschen der Serverkopie fiel wieder aus (unreachable)"));
    // The mark must outlast a failure, as it is what brings the next attempt about.
    EXPECT_EQ(local_->read().dictionary_sync_forget_pending_for, own);
  }
  LogCapture capture;
  tick();
  EXPECT_TRUE(logged(capture, "dictionary sweep: die Serverkopie ist nachträglich gelöscht"));
  EXPECT_FALSE(local_->read().dictionary_sync_forget_pending_for);
  EXPECT_EQ(requests("DELETE", "/v1/dictionary"), 2u);
  // The mark is nothing the user sees in the lists, so clearing it is not announced.
  EXPECT_EQ(announced_.load(), 0);
}

}  // namespace
}  // namespace parlavo::dictionary_test
