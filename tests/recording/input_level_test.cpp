/*
 * Checks the watch over a microphone's input level and the commands that read, set and restore it.
 * The watch compares the level in the fake mixer with the one last remembered in the settings, and
 * then puts the level back, raises a card, remembers a new level or does nothing. Tests prepare
 * the mixer and the remembered level first, run the watch, and then look at the mixer, the
 * settings and the notices. The manager is kept for the whole test, so a device that the user
 * wants left alone stays so in later runs.
 */
#include <gtest/gtest.h>

#include <future>

#include "fixture.hpp"
#include "managers/audio/audio_commands.hpp"
#include "runtime/executor.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

// Both the key of the remembered level and the name of the mixer endpoint, so it must equal the
// endpoint name in the base fixture, prefix included.
constexpr const char* kMic = "2- Pipe Mic";

TEST(WholePercent, RoundsHalfToEven) {
  // Ties go to the even neighbour, 84.5 to 84 but 85.5 to 86; other values round to the nearest,
  // as 85.3 to 85.
  const std::vector<std::pair<float, std::string>> cases = {
      {84.5F, "84"}, {85.5F, "86"}, {85.3F, "85"}, {39.5F, "40"}, {0.4F, "0"}, {75.0F, "75"}, {100.0F, "100"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(whole_percent(value), text) << value;
}

TEST(MicrophoneInputLevelJson, KeepsItsKeyOrderAndFloatForm) {
  EXPECT_EQ((MicrophoneInputLevel{"Mic", 75.0F}).to_json(),
            R"({"device":"Mic","percent":75.0,"low_threshold_percent":40.0})");
  // Missing values are written as null and their keys stay in place.
  EXPECT_EQ((MicrophoneInputLevel{}).to_json(), R"({"device":null,"percent":null,"low_threshold_percent":40.0})");
}

class InputLevel : public RecordingManagerTest {
 protected:
  // Writes straight to the store, as if an earlier run had remembered the level.
  void remember(float level) {
    change_settings([level](auto& s) { s.last_known_input_levels[kMic] = level; });
  }
  // An empty result means that nothing is remembered, which differs from a remembered level of 0.
  std::optional<float> remembered() {
    // The local copy keeps the map alive while the iterator into it is used.
    auto levels = store_->get_settings().last_known_input_levels;
    auto it = levels.find(kMic);
    if (it == levels.end()) return std::nullopt;
    return it->second;
  }
  void watch() { manager().input_levels().watch_input_level(kMic); }
};

TEST_F(InputLevel, TheWatchHealsWarnsAndRemembers) {
  struct Case {
    std::optional<float> remembered;
    float level;
    std::optional<std::string> body_key;  // the one card raised, if any
    float level_after;                    // the mixer after the run
    std::optional<float> remembered_after;
  };
  // A fall counts as a drop only beyond 20 points: 75 to 55 is none, 75 to 54 is one. After a
  // drop, 60 divides the outcomes. At 60 or above the new level is accepted and remembered, as
  // with 90 to 65; below it the old level is put back, as with 75 to 54. Without a drop, a level
  // is remembered from 60 up.
  const std::vector<Case> cases = {
      {std::nullopt, 35, "notice.micLevelLow", 35, std::nullopt},
      {std::nullopt, 50, std::nullopt, 50, std::nullopt},
      {std::nullopt, 60, std::nullopt, 60, 60},
      {75, 30, "notice.micLevelHealed", 75, 75},
      {75, 55, std::nullopt, 55, 75},  // a fall of exactly 20 is no drop
      {75, 54, "notice.micLevelHealed", 75, 75},
      {90, 65, "notice.micLevelChanged", 65, 65},
      {85, 60, "notice.micLevelChanged", 60, 60},
      {50, 20, "notice.micLevelDrift", 20, 50},  // an old entry below 60 is never a healing target
      {75, 40, "notice.micLevelHealed", 75, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "remembered " << c.remembered.value_or(-1) << ", level " << c.level);
    // All rows share one store and one manager, so what the previous row remembered has to go
    // first.
    change_settings([](auto& s) { s.last_known_input_levels.clear(); });
    if (c.remembered) remember(*c.remembered);
    endpoints_->set_level(kMic, c.level);
    // Notices pile up over the rows; only those added by this run are counted.
    const auto before = notices().size();
    watch();
    const auto raised = notices();
    // Has to be an ASSERT: back() below must not run on an empty list.
    ASSERT_EQ(raised.size() - before, c.body_key ? 1U : 0U);
    if (c.body_key) {
      EXPECT_EQ(raised.back().body_key, *c.body_key);
    }
    EXPECT_EQ(endpoints_->level(kMic), c.level_after);
    EXPECT_EQ(remembered(), c.remembered_after);
  }
}

TEST_F(InputLevel, AHealedCardOffersToPutTheLowLevelBack) {
  remember(75);
  endpoints_->set_level(kMic, 30);
  watch();
  const auto card = notices().back();
  EXPECT_EQ(card.level, NoticeLevel::Info);
  EXPECT_EQ(card.title_key, "notice.micLevelHealedTitle");
  EXPECT_EQ(card.values, (std::vector<std::pair<std::string, std::string>>{
                             {"device", kMic}, {"current", "30"}, {"restored", "75"}}));
  // The undo carries the level found before the healing, 30, and not the 75 that was restored.
  EXPECT_EQ(card.undo, (InputLevelUndo{kMic, 30.0F}));
  EXPECT_FALSE(card.action);
  EXPECT_TRUE(logs_.has("Input level of '2- Pipe Mic' had dropped to 30%; put it back to 75%"));

  // The undo: back to 30 and left alone for the rest of the run.
  ASSERT_TRUE(manager().input_levels().revert_healing(kMic, 30));
  EXPECT_EQ(endpoints_->level(kMic), 30.0F);
  EXPECT_TRUE(logs_.has("info|parlavo_app_lib::commands::audio|Level healing taken back for '2- Pipe Mic': putting it "
                        "back to 30% and leaving it alone until the next start"));
  // With 75 remembered and 30 in the mixer, this run would heal again if the device had not been
  // marked by the undo.
  const auto before = notices().size();
  watch();
  EXPECT_EQ(notices().size(), before) << "no healing and no drift card for a device left alone";
  EXPECT_EQ(endpoints_->level(kMic), 30.0F);
  // The undo changes the mixer only; the remembered level is not lowered to 30.
  EXPECT_EQ(remembered(), 75.0F);
  EXPECT_TRUE(logs_.has("is still at 30% after the user took the healing back"));
}

TEST_F(InputLevel, AnotherProgramRecordingLeavesTheMixerAlone) {
  remember(75);
  endpoints_->set_level(kMic, 30);
  endpoints_->change_capture(kMic, [](auto& c) {
    // The program's own session, one with process id 0 and an inactive one of a foreign process do
    // not stop the healing.
    c.sessions = {{FakeEndpointControl::own_pid(), true}, {0, true}, {4242, false}};  // not another program
  });
  watch();
  EXPECT_EQ(endpoints_->level(kMic), 75.0F);

  // The first run put the level back to 75, so it has to be lowered again to make a new drop.
  endpoints_->set_level(kMic, 30);
  // The same foreign process as before, now with an active session; that alone turns healing into
  // a warning.
  endpoints_->change_capture(kMic, [](auto& c) { c.sessions.push_back({4242, true}); });
  watch();
  EXPECT_EQ(endpoints_->level(kMic), 30.0F);
  const auto card = notices().back();
  EXPECT_EQ(card.body_key, "notice.micLevelDriftBusy");
  EXPECT_EQ(card.level, NoticeLevel::Warning);
  EXPECT_EQ(card.value("previous"), "75");
  EXPECT_EQ(card.action, kCheckMicrophoneAction);
  EXPECT_TRUE(logs_.has("but another program is capturing from it; leaving the mixer alone"));

  // When the sessions cannot be listed, the watch acts as if another program might be recording
  // and leaves the level at 30.
  endpoints_->change_capture(kMic, [](auto& c) { c.session_answer = audio_io::CaptureSessions::CannotEnumerate; });
  watch();
  EXPECT_TRUE(logs_.has("Could not enumerate the capture sessions of '2- Pipe Mic'; leaving its level alone"));
  EXPECT_EQ(endpoints_->level(kMic), 30.0F);
}

TEST_F(InputLevel, AFailedHealingIsFollowedByTheDriftCard) {
  remember(75);
  endpoints_->set_level(kMic, 40);
  // The fall from 75 to 40 calls for healing, but the mixer refuses the change, so the user gets a
  // warning card instead of a healed one.
  endpoints_->change_capture(kMic, [](auto& c) { c.fail_set = true; });
  watch();
  EXPECT_TRUE(logs_.has("Could not put the input level of '2- Pipe Mic' back to 75%: Failed to set input level of '2- "
                        "Pipe Mic': the fake mixer refused the level"));
  const auto card = notices().back();
  EXPECT_EQ(card.body_key, "notice.micLevelDrift");
  EXPECT_EQ(card.value("floor"), "40");
  EXPECT_EQ(notices_with("notice.micLevelLow"), 0U) << "a drop is judged before the low level";
}

TEST_F(InputLevel, AReadBackOtherThanTheTargetIsRemembered) {
  remember(75);
  endpoints_->set_level(kMic, 30);
  // The mixer reports 74.5 after being set to 75. The settings take the reported value, and the
  // card shows it as "74" because the tie rounds to even.
  endpoints_->change_capture(kMic, [](auto& c) { c.read_back = 74.5F; });
  watch();
  EXPECT_EQ(remembered(), 74.5F);
  EXPECT_EQ(notices().back().value("restored"), "74");
}

TEST_F(InputLevel, AnUnreadableLevelEndsTheRunQuietly) {
  // A device without a volume control is no error for the user: the watch only logs it and raises
  // no card.
  endpoints_->change_capture(kMic, [](auto& c) { c.has_volume = false; });
  watch();
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(logs_.has("input level: unavailable for '2- Pipe Mic'"));
}

TEST_F(InputLevel, TheLevelCommandsWorkOnTheEffectiveMicrophone) {
  Executor executor({1, 2});
  // The commands take a shared pointer, so the test builds its own manager instead of using
  // manager(). The fixture's destructor does not know this one, hence the shutdown at the end of
  // the test.
  auto shared = std::make_shared<AudioRecordingManager>(services(), timings_);
  std::promise<Result<MicrophoneInputLevel>> read;
  // The command answers through a callback that holds a reference to the promise. Waiting on the
  // future keeps the promise in scope until the answer is there.
  get_microphone_input_level(shared, executor, [&](Result<MicrophoneInputLevel> r) { read.set_value(std::move(r)); });
  EXPECT_EQ(read.get_future().get()->to_json(), R"({"device":"2- Pipe Mic","percent":100.0,"low_threshold_percent":40.0})");

  // Levels outside 0 to 100 are brought to the nearest end rather than refused: 150 gives 100 and
  // -10 gives 0.
  for (auto [asked, got] : {std::pair{150.0F, 100.0F}, std::pair{-10.0F, 0.0F}, std::pair{50.0F, 50.0F}}) {
    std::promise<Result<MicrophoneInputLevel>> set;
    set_microphone_input_level(shared, executor, asked, [&](auto r) { set.set_value(std::move(r)); });
    auto level = set.get_future().get();
    ASSERT_TRUE(level);
    EXPECT_EQ(level->percent, got);
  }
  EXPECT_TRUE(store_->get_settings().last_known_input_levels.empty()) << "setting the level remembers nothing";

  std::promise<Result<void>> revert;
  revert_microphone_level_healing(shared, executor, "Unplugged Mic", 30, [&](auto r) { revert.set_value(std::move(r)); });
  auto reverted = revert.get_future().get();
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, "No volume control for input device 'Unplugged Mic'");
  // The device is marked as left alone even though putting its level back failed.
  EXPECT_TRUE(shared->input_levels().is_left_alone("Unplugged Mic"));

  // This was the only capture device, so no effective microphone remains for the command to work
  // on.
  host_->remove_device("mic");
  std::promise<Result<MicrophoneInputLevel>> none;
  set_microphone_input_level(shared, executor, 50, [&](auto r) { none.set_value(std::move(r)); });
  EXPECT_EQ(none.get_future().get().error().message, "No input device available");
  shared->shutdown();
}

}  // namespace
}  // namespace parlavo::recording
