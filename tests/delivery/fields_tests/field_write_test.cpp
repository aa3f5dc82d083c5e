// Field writes on an in-memory field with a caret and a selection, the
// shared key simulator and a timer that moves only when slept on: the
// refusals before any key, the retype with its read-back, the selection
// write, and the paste's report.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../settings/test_support.hpp"
#include "../fakes.hpp"
#include "../field_model.hpp"
#include "delivery/fields/field_write.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::field_write {
namespace {

using delivery::testing::FakeTimer;
using delivery::testing::RecordingKeys;
using Kind = FieldWriteOutcome::Kind;

using delivery::testing::FieldModel;
using delivery::testing::ModelFocus;

class FieldWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = std::make_unique<RecordingKeys>(log_);
    keys->on_event = [this](const std::string& event) {
      if (event == "Backspace*" && focus_->model) focus_->model->backspace();
    };
    keys_ = keys.get();
    input_ = std::make_shared<InputState>(std::move(keys), nullptr, timer_);
    focus_->model = &field_;
    context_.focus = focus_;
    context_.input = input_;
    context_.timer = timer_;
    context_.post_to_main = [](std::function<void()> job) {
      job();
      return true;
    };
    context_.paste = [this](const std::string& text, std::function<void(Status)> done) {
      pastes.push_back(text);
      if (paste_lands && focus_->model) focus_->model->insert(text);
      done({});
    };
    context_.paste_writes = [this] { return paste_writes; };
  }
  int backspaces() const { return static_cast<int>(std::count(log_->begin(), log_->end(), "Backspace*")); }

  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  RecordingKeys* keys_ = nullptr;
  std::shared_ptr<FakeTimer> timer_ = std::make_shared<FakeTimer>();
  std::shared_ptr<InputState> input_;
  std::shared_ptr<ModelFocus> focus_ = std::make_shared<ModelFocus>();
  FieldModel field_;
  FieldWriteContext context_;
  std::vector<std::string> pastes;
  bool paste_lands = true;
  bool paste_writes = true;
};

TEST_F(FieldWriteTest, RetypeRefusesBeforeAnyKeyUnlessTheOwnTextStandsBeforeTheCaret) {
  const std::string own300(300, 'a');
  struct Case {
    const char* name;
    FieldModel field;
    std::string own;
    std::optional<FieldWriteOutcome> expected;  // none: success
    int backspaces;
  };
  const std::vector<Case> cases = {
      {"300 characters", {"x " + own300, 302, {}}, own300, std::nullopt, 300},
      {"301 characters", {own300 + "b", 301, {}}, own300 + "b", FieldWriteOutcome{Kind::TooLongForKeystrokes, 301}, 0},
      {"something selected", {"say hello", 9, std::pair{0, 3}}, "hello", FieldWriteOutcome{Kind::CaretElsewhere}, 0},
      {"fewer characters before the caret", {"hello", 3, {}}, "hello", FieldWriteOutcome{Kind::CaretElsewhere}, 0},
      {"one character differs in case", {"say Hello", 9, {}}, "hello", FieldWriteOutcome{Kind::CaretElsewhere}, 0},
      {"empty own text", {"say hello", 9, {}}, "", FieldWriteOutcome{Kind::OwnTextGone}, 0},
  };
  for (const auto& c : cases) {
    field_ = c.field;
    log_->clear();
    pastes.clear();
    const auto result = retype_own_text(context_, c.own, "HELLO");
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
      EXPECT_EQ(field_.text, c.field.text) << c.name;
      EXPECT_TRUE(pastes.empty()) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, (EditPair{c.own, "HELLO"})) << c.name;
      EXPECT_EQ(field_.text, "x HELLO") << c.name;  // read back before the caret
    }
    EXPECT_EQ(backspaces(), c.backspaces) << c.name;
  }
}

TEST_F(FieldWriteTest, NoFocusedElementIsNoField) {
  focus_->model = nullptr;
  EXPECT_EQ(retype_own_text(context_, "hello", "HELLO").error().kind, Kind::NoField);
  EXPECT_EQ(write(context_, ScopeKind::Selection, "hello", "HELLO").error().kind, Kind::NoField);
}

TEST_F(FieldWriteTest, EmptyReplacementOnlyRemovesTheOwnText) {
  field_ = {"say hello", 9, {}};
  const auto result = retype_own_text(context_, "hello", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (EditPair{"hello", ""}));
  EXPECT_EQ(field_.text, "say ");
  EXPECT_TRUE(pastes.empty());
}

// A busy field shows the paste only some time after the pause: the write
// reads it back until it shows, within its bound, rather than taking a
// pasted text for one that did not stick.
TEST_F(FieldWriteTest, APasteTheFieldShowsLateStillSticks) {
  field_ = {"say hello there", 9, std::pair{4, 9}};
  paste_lands = false;
  context_.paste = [this](const std::string& text, std::function<void(Status)> done) {
    pastes.push_back(text);
    timer_->after(context_.pause + std::chrono::milliseconds(400), [this, text] { field_.insert(text); });
    done({});
  };
  const auto result = write(context_, ScopeKind::Selection, "hello", "HELLO");
  ASSERT_TRUE(result) << to_text(result.error());
  EXPECT_EQ(field_.text, "say HELLO there");
}

TEST_F(FieldWriteTest, PasteThatDoesNotLandIsDidNotStick) {
  field_ = {"say hello", 9, {}};
  paste_lands = false;
  EXPECT_EQ(retype_own_text(context_, "hello", "HELLO").error().kind, Kind::DidNotStick);
  field_ = {"say hello there", 9, std::pair{4, 9}};
  EXPECT_EQ(write(context_, ScopeKind::Selection, "hello", "HELLO").error().kind, Kind::DidNotStick);
}

// The user moves on while the write waits for the key simulator: the text
// before the caret is checked again right before the Backspaces.
TEST_F(FieldWriteTest, CaretIsCheckedAgainAfterTheWaitForTheKeys) {
  field_ = {"say hello", 9, {}};
  FieldModel other{"important notes hello", 21, {}};
  {
    // A paste keystroke on the main thread holds the keys.
    std::optional<InputAcquired> guard;
    std::thread([&] { guard.emplace(std::get<InputAcquired>(lock_input(*input_, "paste keystroke", Millis(0)))); })
        .join();
    timer_->after(Millis(100), [&] {
      focus_->model = &other;
      other.text = "important notes";
      other.caret = other.text.size();
      guard->guard.release();
    });
    const auto result = retype_own_text(context_, "hello", "HELLO");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::CaretElsewhere);
  }
  EXPECT_EQ(backspaces(), 0);
  EXPECT_EQ(other.text, "important notes");
}

// A Ctrl still held from the command's stop key would make each Backspace
// delete a word: the Backspaces wait until the user's keys are up.
TEST_F(FieldWriteTest, BackspacesWaitUntilTheUsersKeysAreUp) {
  field_ = {"say hello", 9, {}};
  const auto start = timer_->now();
  context_.held_keys = std::make_shared<delivery::testing::HeldUntil>(timer_, start + Millis(240),
                                                                      std::vector<std::string>{"Control_L"});
  std::optional<Instant> first_backspace;
  keys_->on_event = [&](const std::string& event) {
    if (event != "Backspace*") return;
    if (!first_backspace) first_backspace = timer_->now();
    focus_->model->backspace();
  };
  ASSERT_TRUE(retype_own_text(context_, "hello", "HELLO"));
  ASSERT_TRUE(first_backspace);
  EXPECT_EQ(*first_backspace - start, Duration(Millis(240)));
  EXPECT_EQ(field_.text, "say HELLO");
}

// With the paste method `none` nothing would be pasted after the
// Backspaces: the write refuses before any key.
TEST_F(FieldWriteTest, PasteMethodThatWritesNothingIsRefusedBeforeAnyKey) {
  paste_writes = false;
  field_ = {"say hello", 9, {}};
  EXPECT_EQ(retype_own_text(context_, "hello", "HELLO").error().kind, Kind::NotWritable);
  field_ = {"say hello there", 9, std::pair{4, 9}};
  EXPECT_EQ(write(context_, ScopeKind::Selection, "hello", "HELLO").error().kind, Kind::NotWritable);
  EXPECT_EQ(backspaces(), 0);
  EXPECT_TRUE(pastes.empty());
}

TEST_F(FieldWriteTest, SelectionWriteReplacesOnlyTheSelectionTheCommandSaw) {
  struct Case {
    const char* name;
    FieldModel field;
    std::optional<Kind> expected;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"unchanged selection", {"say hello there", 9, std::pair{4, 9}}, std::nullopt, "say HELLO there"},
      {"selection changed", {"say hello there", 15, std::pair{10, 15}}, Kind::OwnTextGone, "say hello there"},
      {"two selections", {"say hello there", 9, std::pair{4, 9}, true}, Kind::OwnTextGone, "say hello there"},
  };
  for (const auto& c : cases) {
    field_ = c.field;
    const auto result = write(context_, ScopeKind::Selection, "hello", "HELLO");
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, *c.expected) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, (EditPair{"hello", "HELLO"}));
    }
    EXPECT_EQ(field_.text, c.after) << c.name;
  }
}

TEST_F(FieldWriteTest, PasteThatFailsOrNeverReportsIsNotWritable) {
  settings::testing::LogCapture log("parlavo_app_lib::field_write::atspi_write");
  context_.paste = [](const std::string&, std::function<void(Status)> done) { done(fail("refused")); };
  EXPECT_EQ(paste_edit(context_, "x").error().kind, Kind::NotWritable);
  std::function<void()> never_run;
  context_.post_to_main = [&](std::function<void()> job) {
    never_run = std::move(job);
    return true;
  };
  context_.paste_report_timeout = Millis(1);
  EXPECT_EQ(paste_edit(context_, "x").error().kind, Kind::NotWritable);
  context_.post_to_main = [](std::function<void()>) { return false; };
  EXPECT_EQ(paste_edit(context_, "x").error().kind, Kind::NotWritable);
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Field write: the paste failed: refused",
                                                      "Field write: the paste did not report back within 5s"}));
  EXPECT_EQ(to_text({Kind::TooLongForKeystrokes, 301}), "TooLongForKeystrokes { chars: 301 }");
}

TEST_F(FieldWriteTest, ScopeIsTheSelectionElseTheLastDeliveredText) {
  using Scope = CommandScope::Kind;
  struct Case {
    const char* name;
    FieldModel field;
    std::optional<std::string> delivered;
    CommandScope expected;
  };
  const std::vector<Case> cases = {
      {"selection wins", {"say hello there", 9, std::pair{4, 9}}, "there", {Scope::Selection, "hello"}},
      {"blank selection", {"say  there", 5, std::pair{3, 5}}, " there", {Scope::OwnOutput, " there"}},
      {"nothing selected", {"say hello", 9, {}}, "hello", {Scope::OwnOutput, "hello"}},
      {"blank delivered text", {"say hello", 9, {}}, "  ", {}},
      {"nothing at all", {"say hello", 9, {}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    field_ = c.field;
    EXPECT_EQ(read_scope(context_, c.delivered), c.expected) << c.name;
  }
  focus_->model = nullptr;
  EXPECT_EQ(read_scope(context_, "hello"), CommandScope{});
}

// The undo's field side: Backspaces when the edit stands right before the
// caret, else a search of the whole field that must find it exactly once.
TEST_F(FieldWriteTest, TakeBackRetypesOrFindsTheEditOnce) {
  const std::string long_edit(301, 'E');
  struct Case {
    const char* name;
    FieldModel field;
    EditPair edit;  // (before, after)
    std::optional<FieldWriteOutcome> expected;
    std::string after;
    int backspaces;
  };
  const std::vector<Case> cases = {
      {"caret right after the edit", {"say HELLO", 9, {}}, {"hello", "HELLO"}, std::nullopt, "say hello", 5},
      {"caret moved, edit found once", {"say HELLO there", 15, {}}, {"hello", "HELLO"}, std::nullopt,
       "say hello there", 0},
      {"edit twice in the field", {"HELLO say HELLO there", 21, {}}, {"hello", "HELLO"},
       FieldWriteOutcome{Kind::CaretElsewhere}, "HELLO say HELLO there", 0},
      {"matches overlap", {"xaaa", 1, {}}, {"b", "aa"}, FieldWriteOutcome{Kind::CaretElsewhere}, "xaaa", 0},
      {"edit gone", {"say hi there", 12, {}}, {"hello", "HELLO"}, FieldWriteOutcome{Kind::CaretElsewhere},
       "say hi there", 0},
      {"field will not select", {"say HELLO there", 15, {}, false, true}, {"hello", "HELLO"},
       FieldWriteOutcome{Kind::CaretElsewhere}, "say HELLO there", 0},
      {"301 characters go through the search", {"x " + long_edit, 303, {}}, {"short", long_edit}, std::nullopt,
       "x short", 0},
      {"empty edit", {"say hello", 9, {}}, {"hello", ""}, FieldWriteOutcome{Kind::OwnTextGone}, "say hello", 0},
  };
  for (const auto& c : cases) {
    field_ = c.field;
    log_->clear();
    const auto result = take_back(context_, c.edit);
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, (EditPair{c.edit.second, c.edit.first})) << c.name;
    }
    EXPECT_EQ(field_.text, c.after) << c.name;
    EXPECT_EQ(backspaces(), c.backspaces) << c.name;
  }
}

TEST_F(FieldWriteTest, TakeBackThroughTheSearchRefusesAPasteMethodThatWritesNothing) {
  paste_writes = false;
  field_ = {"say HELLO there", 15, {}};
  EXPECT_EQ(take_back(context_, {"hello", "HELLO"}).error().kind, Kind::NotWritable);
  EXPECT_TRUE(pastes.empty());
  EXPECT_EQ(field_.text, "say HELLO there");
}

}  // namespace
}  // namespace parlavo::delivery::field_write
