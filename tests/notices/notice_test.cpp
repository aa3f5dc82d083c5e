/*
 * Checks a notice as a value: how it is built, when two count as the same message, how it is
 * written as JSON and how long it lives. Notice::make draws the id from a NoticeIds counter that
 * the caller owns, so the ids expected here depend on the order of the make calls. The JSON is
 * compared as text, which pins the key order and the number format as well as the content. The
 * last part feeds cards of the recording manager through card_of and checks the result with the
 * same JSON writer.
 */
#include "notices/notice.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "notices/notice_json.hpp"

namespace parlavo::notices {
namespace {

// The key "word" is given twice and "b" must win. Inserting the pairs into a std::map with
// insert() would keep "a", so make has to overwrite.
TEST(Notice, IdsStartAtOneAndNeverRepeatAndALaterValueReplacesAnEarlierOne) {
  NoticeIds ids;
  const auto first = Notice::make(NoticeLevel::Info, "t", "b", {{"word", "a"}, {"word", "b"}}, ids);
  const auto second = Notice::make(NoticeLevel::Info, "t", "b", {}, ids);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  EXPECT_EQ(first.values, (std::map<std::string, std::string>{{"word", "b"}}));
  EXPECT_FALSE(first.undo);
  EXPECT_FALSE(first.action);
}

TEST(Notice, SaysTheSameAsComparesEverythingButTheIdAndANaNNeverRepeats) {
  NoticeIds ids;
  // Builds a new notice per call with the next id from the shared counter. Even the row that
  // changes nothing therefore compares two different ids.
  const auto base = [&] {
    auto n = Notice::make(NoticeLevel::Info, "notice.title", "notice.body", {{"word", "Parlavo"}}, ids);
    n.action = NoticeAction{NoticeActionId::CheckMicrophone, "notice.checkMicrophone"};
    return n;
  };
  const auto a = base();
  struct Case {
    const char* what;
    std::function<void(Notice&)> change;
    bool same;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"only the id differs", [](Notice&) {}, true},
      {"level", [](Notice& n) { n.level = NoticeLevel::Warning; }, false},
      {"title", [](Notice& n) { n.title_key = "other"; }, false},
      {"body", [](Notice& n) { n.body_key = ""; }, false},
      {"a value's text", [](Notice& n) { n.values["word"] = "parlavo"; }, false},
      {"one value more", [](Notice& n) { n.values["extra"] = ""; }, false},
      {"the action's label", [](Notice& n) { n.action->label_key = "x"; }, false},
      {"the action's id", [](Notice& n) { n.action->id = NoticeActionId::OpenAccount; }, false},
      {"an undo for the action", [](Notice& n) { n.action.reset(), n.undo = WordUndo{"x"}; }, false},
  };
  // Compared in both directions, because a check that walks the values of one side alone would
  // miss the extra entry in "one value more" when asked from the shorter side.
  for (const auto& c : cases) {
    auto b = base();
    c.change(b);
    EXPECT_EQ(a.says_the_same_as(b), c.same) << c.what;
    EXPECT_EQ(b.says_the_same_as(a), c.same) << c.what;
  }

  auto level = Notice::make(NoticeLevel::Info, "t", "", {}, ids);
  level.undo = InputLevelUndo{"Mic", 12.5F};
  auto again = level;
  EXPECT_TRUE(level.says_the_same_as(again));
  std::get<InputLevelUndo>(*again.undo).percent = 12.6F;
  EXPECT_FALSE(level.says_the_same_as(again));
  // NaN is unequal to itself, so this notice does not even match itself. Code that uses
  // says_the_same_as to spot a repeat will see a new message here.
  std::get<InputLevelUndo>(*level.undo).percent = nan;
  EXPECT_FALSE(level.says_the_same_as(level));
  EXPECT_FALSE((ReplacementUndo{"a", "b"} == ReplacementUndo{"a", "c"}));
}

// Absent parts are written as null instead of being left out, so the set of keys is the same for a
// plain card and a full one.
TEST(NoticeJson, KeysInFieldOrderWithAbsentPartsAsNullAndPercentShortestOrNull) {
  NoticeIds ids;
  auto plain = Notice::make(NoticeLevel::Warning, "notice.heldBackTitle", "", {}, ids);
  EXPECT_EQ(notice_json(plain),
            R"({"id":1,"level":"warning","title_key":"notice.heldBackTitle","body_key":"","values":{},)"
            R"("undo":null,"action":null})");

  struct Case {
    NoticeUndo undo;
    std::string json;
  };
  // The percent must be written from the float's own shortest digits: 33.3F widened to double
  // would come out as 33.29999 and more digits. JSON has no NaN or infinity, so both become null.
  const Case cases[] = {
      {ReplacementUndo{"par la vo", "Parlavo"}, R"({"kind":"replacement","spoken":"par la vo","written":"Parlavo"})"},
      {WordUndo{"Parlavo"}, R"({"kind":"word","word":"Parlavo"})"},
      {InputLevelUndo{"USB Mic", 33.3F}, R"({"kind":"input_level","device":"USB Mic","percent":33.3})"},
      {InputLevelUndo{"USB Mic", std::numeric_limits<float>::quiet_NaN()},
       R"({"kind":"input_level","device":"USB Mic","percent":null})"},
      {InputLevelUndo{"USB Mic", std::numeric_limits<float>::infinity()},
       R"({"kind":"input_level","device":"USB Mic","percent":null})"},
  };
  for (const auto& c : cases) {
    auto card = Notice::make(NoticeLevel::Info, "t", "b", {{"word", "Parlavo"}}, ids);
    card.undo = c.undo;
    // ordered_json keeps the keys in the order they were written. Plain nlohmann::json sorts them,
    // and "device" would then come before "kind" whatever the writer did.
    const auto json = nlohmann::ordered_json::parse(notice_json(card));
    EXPECT_EQ(json["undo"].dump(), c.json);
    EXPECT_EQ(json["values"].dump(), R"({"word":"Parlavo"})");
  }

  auto with_action = Notice::make(NoticeLevel::Info, "t", "b", {}, ids);
  with_action.action = NoticeAction{NoticeActionId::InsertHeldBackTranscript, "notice.insertAnyway"};
  EXPECT_EQ(nlohmann::ordered_json::parse(notice_json(with_action))["action"].dump(),
            R"({"id":"insert_held_back_transcript","label_key":"notice.insertAnyway"})");
}

TEST(Notice, LifetimeIsFiveSecondsPlusThreePerStep) {
  EXPECT_EQ(lifetime_of(NoticeLevel::Info), std::chrono::seconds(5));
  EXPECT_EQ(lifetime_of(NoticeLevel::Warning), std::chrono::seconds(8));
}

}  // namespace
}  // namespace parlavo::notices

#include "notices/recording_cards.hpp"

namespace parlavo::notices {
namespace {

// The text value "12" and the undo's 12.5 are carried over separately; card_of does not derive one
// from the other. The new card takes its id from the given counter, hence 1 here and 2 for the
// next card.
TEST(RecordingCards, KeepTheFactsOfTheRecordingManagersCard) {
  NoticeIds ids;
  recording::Notice healed;
  healed.level = recording::NoticeLevel::Warning;
  healed.title_key = "notice.levelHealedTitle";
  healed.body_key = "notice.levelHealedBody";
  healed.values = {{"device", "USB Mic"}, {"percent", "12"}};
  healed.undo = recording::InputLevelUndo{"USB Mic", 12.5F};
  EXPECT_EQ(notice_json(card_of(healed, ids)),
            R"({"id":1,"level":"warning","title_key":"notice.levelHealedTitle","body_key":"notice.levelHealedBody",)"
            R"("values":{"device":"USB Mic","percent":"12"},)"
            R"("undo":{"kind":"input_level","device":"USB Mic","percent":12.5},"action":null})");

  recording::Notice silent;
  silent.title_key = "notice.micSilentTitle";
  silent.action = recording::kCheckMicrophoneAction;
  const auto card = card_of(silent, ids);
  EXPECT_EQ(card.id, 2u);
  EXPECT_EQ(card.action, (NoticeAction{NoticeActionId::CheckMicrophone, "notice.checkMicrophone"}));
  // The recording side names its action by text, the card by an enum. A name without a counterpart
  // yields a card without an action, not a failed conversion.
  silent.action->id = "no_such_action";
  EXPECT_FALSE(card_of(silent, ids).action);
}

}  // namespace
}  // namespace parlavo::notices
