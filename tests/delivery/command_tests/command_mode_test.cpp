// Command mode and its undo on an in-memory field, a scripted editing
// service, the clipboard fake and a timer that moves only when slept on: the
// answer cleaning, the outcome cards, a run's declines before and after the
// service, the clipboard fallback, and the undo's record keeping.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../fakes.hpp"
#include "../field_model.hpp"
#include "delivery/command/command_mode.hpp"

namespace parlavo::delivery::command_mode {
namespace {

using delivery::testing::FakeClipboard;
using delivery::testing::FakeTimer;
using delivery::testing::FieldModel;
using delivery::testing::ModelFocus;
using delivery::testing::RecordingKeys;
using recording::Notice;
using recording::NoticeLevel;
using WriteKind = field_write::FieldWriteOutcome::Kind;

// The editing service: answers in order (the last one repeats), every
// request kept.
class ScriptedEditor final : public CommandEditor {
 public:
  // Keeps the request before it looks at the script, so a call that ends in an error still counts
  // in requests. The script must hold at least one entry, since front() on an empty deque is
  // undefined.
  std::expected<CommandAnswer, RefineError> command(const CommandRequest& request) override {
    requests.push_back(request);
    // Copied, not referenced, because the pop on the next line destroys the front entry. The size
    // check there keeps the last entry in place: with two answers the first call uses up one, and
    // later calls get the second.
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    if (!answer) return std::unexpected(answer.error());
    return CommandAnswer{*answer, "test"};
  }
  // The default answer suits the fixture's selection "hello": it differs from it, so a test that
  // scripts nothing gets an edit that counts as a change.
  std::deque<std::expected<std::string, RefineError>> answers{std::string("HELLO")};
  std::vector<CommandRequest> requests;
};

// Wires a command context to fakes that all work on one field_, so run and undo finish on the
// test's own thread and their effect can be read straight afterwards. Tests steer a run by
// changing field_, settings_, the scripted answers or the paste switches between calls. They then
// compare the field text, the records, the notices and the overlay count.
class CommandModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = std::make_unique<RecordingKeys>();
    // Set before keys is moved into the InputState below, as the pointer is empty after that. The
    // handler turns the recorded key event into a real deletion in the model, and it looks up
    // focus_->model at each event because a test may take the field away.
    keys->on_event = [this](const std::string& event) {
      if (event == "Backspace*" && focus_->model) focus_->model->backspace();
    };
    auto& field = context_.field;
    field.focus = focus_;
    field.input = std::make_shared<InputState>(std::move(keys), nullptr, timer_);
    field.timer = timer_;
    // Runs the job inside the call instead of queueing it, so no main loop is needed and a paste
    // is over before post_to_main returns.
    field.post_to_main = [](std::function<void()> job) {
      job();
      return true;
    };
    // Stands in for the paste entry. The hook runs before the insert, so a test can act in the
    // middle of a write. done gets the same default Status whether or not the text landed, which
    // leaves the field's content as the sole sign of a lost paste.
    field.paste = [this](const std::string& text, std::function<void(Status)> done) {
      if (on_paste) on_paste();
      if (paste_lands && focus_->model) focus_->model->insert(text);
      done({});
    };
    field.paste_writes = [] { return true; };
    // Points at the member itself, so a test can assign a new FieldModel to field_ without wiring
    // the focus again.
    focus_->model = &field_;
    context_.records = records_;
    context_.editor = editor_;
    // Reads settings_ afresh on each call, so a change between two commands takes effect without a
    // new context.
    context_.settings = [this] { return settings_; };
    context_.clipboard = clipboard_;
    context_.raise_notice = [this](Notice notice) { notices.push_back(std::move(notice)); };
    context_.end_overlay = [this] { ++overlay_ends; };
  }

  // Plays the part of a recording that was understood. The instruction is handed over as it is,
  // blanks included, so trimming and the refusal of a blank one are left to run.
  void command(const std::string& instruction) {
    run(context_, [&] { return Instruction{Instruction::Kind::Heard, instruction, {}}; });
  }
  // The one card raised, by body key; empty when none was.
  std::string card() const { return notices.empty() ? "" : notices.back().body_key; }

  std::shared_ptr<FakeTimer> timer_ = std::make_shared<FakeTimer>();
  std::shared_ptr<ModelFocus> focus_ = std::make_shared<ModelFocus>();
  std::shared_ptr<CommandRecords> records_ = std::make_shared<CommandRecords>();
  std::shared_ptr<ScriptedEditor> editor_ = std::make_shared<ScriptedEditor>();
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  // Offsets count from 0 with the end excluded: "say " fills 0 to 3, so 4 to 9 selects "hello",
  // and the caret stands at 9, the end of the selection.
  FieldModel field_{"say hello there", 9, std::pair{4, 9}};
  settings::AppSettings settings_;
  CommandModeContext context_;
  std::function<void()> on_paste;
  // False makes a paste report back as usual but leave the field as it was.
  bool paste_lands = true;
  std::vector<Notice> notices;
  int overlay_ends = 0;
};

TEST(CommandAnswer, CleaningTakesOffFencesAndTripleQuotes) {
  struct Case {
    const char* answer;
    const char* cleaned;
  };
  // The pairs fix both what comes off and what stays. A fence goes only with an opening line of
  // its own and a closing fence, so the one-line and the unclosed ones stay whole. Five quotes are
  // too few for an opening and a closing triple, which need six. In the last pair the fence goes
  // first, then the triple quotes, then the blanks inside them, which leaves "quoted".
  const std::vector<Case> cases = {
      {"  HELLO \n", "HELLO"},
      {"```text\nsay HELLO there\n```", "say HELLO there"},
      {"```\n  two\nlines \n```  \n", "two\nlines"},
      {"```text\nno closing fence", "```text\nno closing fence"},
      {"```HELLO```", "```HELLO```"},
      {R"("""say HELLO""")", "say HELLO"},
      {R"(""""")", R"(""""")"},
      {"say ``` inside", "say ``` inside"},
      {"```text\n\"\"\" quoted \"\"\"\n```", "quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_answer(c.answer), c.cleaned) << c.answer;
}

TEST(CommandOutcomeCard, EachOutcomeHasItsCard) {
  using O = CommandOutcome;
  using K = O::Kind;
  // The caller supplies the title for failures, so a command and an undo can share the bodies
  // under different titles. The copied and sign-in cards ignore it and bring their own.
  const std::string title = "notice.commandFailedTitle";
  struct Case {
    CommandOutcome outcome;
    NoticeLevel level;
    std::string title;
    std::string body;
    std::string name;
  };
  // Several outcomes share a card, such as NoAnswer with NotPlainText and NotWritable with
  // NoField; the name column shows that to_text still tells them apart. The flag passed to
  // not_written says whether the edit reached the clipboard: with true, the same DidNotStick turns
  // from a Warning into an Info card.
  const std::vector<Case> cases = {
      {O::of(K::NoInstruction), NoticeLevel::Warning, title, "notice.commandNoInstruction", "NoInstruction"},
      {O::of(K::ProviderOff), NoticeLevel::Warning, title, "notice.commandProviderOff", "ProviderOff"},
      {O::of(K::NotAnEdit), NoticeLevel::Warning, title, "notice.commandNotAnEdit", "NotAnEdit"},
      {O::provider_failed(RefineError::TimedOut), NoticeLevel::Warning, title, "notice.commandProviderFailed",
       "ProviderFailed(TimedOut)"},
      {O::refused(RefusalKind::NothingToEdit), NoticeLevel::Warning, title, "notice.commandNothingToEdit",
       "Refused(NothingToEdit)"},
      {O::refused(RefusalKind::Unchanged), NoticeLevel::Warning, title, "notice.commandUnchanged",
       "Refused(Unchanged)"},
      {O::refused(RefusalKind::NoAnswer), NoticeLevel::Warning, title, "notice.commandBadAnswer", "Refused(NoAnswer)"},
      {O::refused(RefusalKind::NotPlainText), NoticeLevel::Warning, title, "notice.commandBadAnswer",
       "Refused(NotPlainText)"},
      {O::not_written({WriteKind::OwnTextGone}, false), NoticeLevel::Warning, title, "notice.commandTextMoved",
       "NotWritten(OwnTextGone)"},
      {O::not_written({WriteKind::NotWritable}, false), NoticeLevel::Warning, title,
       "notice.commandFieldNotWritable", "NotWritten(NotWritable)"},
      {O::not_written({WriteKind::NoField}, false), NoticeLevel::Warning, title, "notice.commandFieldNotWritable",
       "NotWritten(NoField)"},
      {O::not_written({WriteKind::CaretElsewhere}, false), NoticeLevel::Warning, title,
       "notice.commandCaretElsewhere", "NotWritten(CaretElsewhere)"},
      {O::not_written({WriteKind::TooLongForKeystrokes, 301}, false), NoticeLevel::Warning, title,
       "notice.commandTooLong", "NotWritten(TooLongForKeystrokes { chars: 301 })"},
      {O::not_written({WriteKind::DidNotStick}, false), NoticeLevel::Warning, title, "notice.commandDidNotStick",
       "NotWritten(DidNotStick)"},
      {O::not_written({WriteKind::DidNotStick}, true), NoticeLevel::Info, "notice.commandCopiedTitle",
       "notice.commandDidNotStickCopied", "NotWrittenButCopied(DidNotStick)"},
      {O::not_written({WriteKind::CaretElsewhere}, true), NoticeLevel::Info, "notice.commandCopiedTitle",
       "notice.commandNotWrittenCopied", "NotWrittenButCopied(CaretElsewhere)"},
  };
  for (const auto& c : cases) {
    const auto card = outcome_notice(c.outcome, title);
    EXPECT_EQ(card.level, c.level) << c.name;
    EXPECT_EQ(card.title_key, c.title) << c.name;
    EXPECT_EQ(card.body_key, c.body) << c.name;
    EXPECT_FALSE(card.action) << c.name;
    EXPECT_EQ(to_text(c.outcome), c.name);
  }
  // Checked apart from the table because this card carries an action, which the loop above expects
  // to be absent.
  const auto sign_in = outcome_notice(O::of(K::SignInRequired), title);
  EXPECT_EQ(sign_in, sign_in_required_notice());
  EXPECT_EQ(sign_in.title_key, "notice.signInRequiredTitle");
  EXPECT_EQ(sign_in.body_key, "notice.signInRequired");
  EXPECT_EQ(sign_in.action, (recording::NoticeAction{"open_account", "notice.signIn"}));
}

// The blanks around the instruction are gone by the time the service sees it. The edit is kept as
// the pair old text, new text, and the new text also becomes the last delivered text, which a
// later command can work on without a selection.
TEST_F(CommandModeTest, SelectionIsEditedAndTheEditRemembered) {
  command("  make it loud ");
  EXPECT_EQ(field_.text, "say HELLO there");
  ASSERT_EQ(editor_->requests.size(), 1u);
  EXPECT_EQ(editor_->requests[0].text, "hello");
  EXPECT_EQ(editor_->requests[0].instruction, "make it loud");
  EXPECT_EQ(records_->last_edit(), (field_write::EditPair{"hello", "HELLO"}));
  EXPECT_EQ(records_->last_delivered_text(), "HELLO");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(overlay_ends, 1);
}

// After an edit of the own output, the next command works on the edited text.
TEST_F(CommandModeTest, OwnOutputIsRetypedAndTheNextCommandSeesTheEdit) {
  // Without a selection the target is the last delivered text, which has to stand right before the
  // caret: "note: " is 6 characters and "hello" 5, so the caret is at 11.
  field_ = {"note: hello", 11, {}};
  records_->dictation_delivered("hello");
  command("make it loud");
  EXPECT_EQ(field_.text, "note: HELLO");
  editor_->answers = {std::string("Hello!")};
  command("make it polite");
  EXPECT_EQ(field_.text, "note: Hello!");
  ASSERT_EQ(editor_->requests.size(), 2u);
  EXPECT_EQ(editor_->requests[1].text, "HELLO");
  // One edit is remembered, not a chain: the pair now starts from "HELLO", and the step from
  // "hello" is no longer held.
  EXPECT_EQ(records_->last_edit(), (field_write::EditPair{"HELLO", "Hello!"}));
  EXPECT_TRUE(notices.empty());
}

// Declines before the service is asked leave the field and the clipboard.
TEST_F(CommandModeTest, DeclinesBeforeTheServiceCall) {
  struct Case {
    const char* name;
    std::string instruction;
    FieldModel field;
    bool post_process = true;
    std::string card;
  };
  const std::string s6000(6000, 'x');
  // Each case breaks one condition and leaves the others met, so the card points to that
  // condition. A selection over the limit gets the same card as no text at all.
  const std::vector<Case> cases = {
      {"blank instruction", " \n\t", {"say hello there", 9, std::pair{4, 9}}, true, "notice.commandNoInstruction"},
      {"nothing selected, nothing delivered", "louder", {"say hello there", 9, {}}, true,
       "notice.commandNothingToEdit"},
      {"6001 characters selected", "louder", {s6000 + "y", 6001, std::pair{0, 6001}}, true,
       "notice.commandNothingToEdit"},
      {"clean-up switched off", "louder", {"say hello there", 9, std::pair{4, 9}}, false,
       "notice.commandProviderOff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field_ = c.field;
    settings_.post_process_enabled = c.post_process;
    notices.clear();
    command(c.instruction);
    // The requests are not cleared between cases, so one stray call would fail this check in the
    // later cases too.
    EXPECT_TRUE(editor_->requests.empty());
    EXPECT_EQ(card(), c.card);
    EXPECT_EQ(notices.back().title_key, "notice.commandFailedTitle");
    EXPECT_EQ(field_.text, c.field.text);
    EXPECT_TRUE(clipboard_->writes.empty());
  }
  // The other side of the limit: 6000 characters still go to the service, where 6001 were refused
  // above.
  field_ = {s6000, 6000, std::pair{0, 6000}};
  settings_.post_process_enabled = true;
  command("louder");
  EXPECT_EQ(editor_->requests.size(), 1u);
  // Four declined runs and the accepted one: the overlay has to be ended on the early exits as
  // well.
  EXPECT_EQ(overlay_ends, 5);
}

TEST_F(CommandModeTest, ServiceAnswersAndFailures) {
  using Answer = std::expected<std::string, RefineError>;
  struct Case {
    const char* name;
    std::deque<Answer> answers;
    std::size_t calls;
    std::string card;  // empty: written
    std::string field;
  };
  // An error from the service is final after one call. An answer that cleans to the selected text
  // is asked for once more: " hello " becomes "hello", equal to the selection, so a second request
  // follows, and if that is unchanged too the run gives up at two calls.
  const std::vector<Case> cases = {
      {"not signed in", {std::unexpected(RefineError::NotSignedIn)}, 1, "notice.signInRequired", "say hello there"},
      {"not an edit", {std::unexpected(RefineError::NotAnEdit)}, 1, "notice.commandNotAnEdit", "say hello there"},
      {"empty answer", {std::unexpected(RefineError::Empty)}, 1, "notice.commandBadAnswer", "say hello there"},
      {"unusable answer", {std::unexpected(RefineError::UnusableAnswer)}, 1, "notice.commandBadAnswer",
       "say hello there"},
      {"unreachable", {std::unexpected(RefineError::Unreachable)}, 1, "notice.commandProviderFailed",
       "say hello there"},
      {"answer of white space", {Answer(" \n ")}, 1, "notice.commandBadAnswer", "say hello there"},
      {"fence inside the answer", {Answer("say ```HELLO``` there")}, 1, "notice.commandBadAnswer",
       "say hello there"},
      {"unchanged twice", {Answer(" hello "), Answer("hello")}, 2, "notice.commandUnchanged", "say hello there"},
      {"unchanged once", {Answer("hello"), Answer("```text\nHELLO\n```")}, 2, "", "say HELLO there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are set anew for each case, since a written edit changes the field and the script is
    // used up as it answers.
    field_ = {"say hello there", 9, std::pair{4, 9}};
    editor_->answers = c.answers;
    editor_->requests.clear();
    notices.clear();
    command("louder");
    EXPECT_EQ(editor_->requests.size(), c.calls);
    EXPECT_EQ(card(), c.card);
    EXPECT_EQ(field_.text, c.field);
  }
}

TEST_F(CommandModeTest, TermsLongerThan80CharactersAreLeftOut) {
  // The two lengths sit on either side of the limit: 80 characters are kept and 81 dropped, while
  // the remaining terms hold their order.
  const std::string t80(80, 'a'), t81(81, 'b');
  settings_.custom_words = {"Kubernetes", t81, t80};
  command("louder");
  ASSERT_EQ(editor_->requests.size(), 1u);
  EXPECT_EQ(editor_->requests[0].terms, (std::vector<std::string>{"Kubernetes", t80}));
  EXPECT_EQ(keep_short_texts({t81, "x", t80}), (std::vector<std::string>{"x", t80}));
}

// A field that will not take the edit: it goes to the clipboard instead,
// unless that fails too.
TEST_F(CommandModeTest, AnEditTheFieldWillNotTakeGoesToTheClipboard) {
  // The delivered "hello" is in the field, but the caret is at 14, behind " and more", so the text
  // before the caret is not the own output and nothing is typed over.
  field_ = {"hello and more", 14, {}};
  records_->dictation_delivered("hello");
  command("louder");
  EXPECT_EQ(field_.text, "hello and more");
  EXPECT_EQ(clipboard_->text(), "HELLO");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, NoticeLevel::Info);
  EXPECT_EQ(notices[0].title_key, "notice.commandCopiedTitle");
  EXPECT_EQ(notices[0].body_key, "notice.commandNotWrittenCopied");
  // The field did not change, so there is nothing to undo, and the last delivered text must stay
  // "hello" for the next command to start from.
  EXPECT_FALSE(records_->last_edit());
  EXPECT_EQ(records_->last_delivered_text(), "hello");

  // With the clipboard write failing as well, the card falls back to the reason the field was not
  // written, as a warning.
  clipboard_->fail_next_writes(1);
  command("louder");
  EXPECT_EQ(notices.back().level, NoticeLevel::Warning);
  EXPECT_EQ(notices.back().body_key, "notice.commandCaretElsewhere");
}

TEST_F(CommandModeTest, RecordingThatIsCancelledOrNotUnderstood) {
  // Cancelling is the user's own choice and raises no card, whereas a failed recording does. Both
  // still end the overlay, hence the count of 2 below.
  run(context_, [] { return Instruction{Instruction::Kind::Cancelled, {}, {}}; });
  EXPECT_TRUE(notices.empty());
  run(context_, [] { return Instruction{Instruction::Kind::Failed, {}, "no model"}; });
  EXPECT_EQ(card(), "notice.commandHeardNothing");
  EXPECT_EQ(notices.back().title_key, "notice.commandFailedTitle");
  EXPECT_EQ(overlay_ends, 2);
  EXPECT_TRUE(editor_->requests.empty());
}

TEST_F(CommandModeTest, UndoTakesTheEditBackOnce) {
  command("louder");
  ASSERT_EQ(field_.text, "say HELLO there");
  // The caret still stands right after "HELLO", so the edit can be replaced in place. Success uses
  // up the record and makes "hello" the last delivered text again.
  undo(context_);
  EXPECT_EQ(field_.text, "say hello there");
  EXPECT_FALSE(records_->last_edit());
  EXPECT_EQ(records_->last_delivered_text(), "hello");
  EXPECT_TRUE(notices.empty());
  // With the record gone, the second undo has no edit to work on and says so under the undo title,
  // not the command title.
  undo(context_);
  EXPECT_EQ(card(), "notice.commandNothingToEdit");
  EXPECT_EQ(notices.back().title_key, "notice.commandUndoFailedTitle");
}

TEST_F(CommandModeTest, UndoKeepsTheRecordOnlyWhenTheFieldWasNotTouched) {
  const field_write::EditPair edit{"hello", "HELLO"};
  struct Case {
    const char* name;
    FieldModel field;
    bool paste_lands;
    std::string card;
    bool record_kept;
  };
  // In the first case the caret at 6 follows "HELLO ", not the edit itself, and a search finds two
  // matches, so the undo declines instead of picking one. In the last case the edit sits right
  // before the caret and is removed before the paste is lost; the field has changed, so the record
  // no longer describes it and is dropped.
  const std::vector<Case> cases = {
      {"edit twice in the field", {"HELLO HELLO", 6, {}}, true, "notice.commandCaretElsewhere", true},
      {"edit gone", {"nothing here", 12, {}}, true, "notice.commandCaretElsewhere", true},
      {"paste did not land", {"say HELLO", 9, {}}, false, "notice.commandDidNotStick", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field_ = c.field;
    paste_lands = c.paste_lands;
    // Stored again for each case, because a case that touches the field clears it.
    records_->set_last_edit(edit);
    undo(context_);
    EXPECT_EQ(card(), c.card);
    EXPECT_EQ(notices.back().title_key, "notice.commandUndoFailedTitle");
    EXPECT_EQ(records_->last_edit().has_value(), c.record_kept);
  }
  // With no field to read, nothing can have been touched, so the record stays and the undo can be
  // tried again.
  focus_->model = nullptr;
  records_->set_last_edit(edit);
  undo(context_);
  EXPECT_EQ(card(), "notice.commandFieldNotWritable");
  EXPECT_TRUE(records_->last_edit());
}

// A command that finished while the undo worked keeps its record.
TEST_F(CommandModeTest, UndoLeavesAnEditStoredMeanwhile) {
  field_ = {"say HELLO", 9, {}};
  records_->set_last_edit({"hello", "HELLO"});
  // Fires in the middle of the undo's own write, before the text goes in. The undo may therefore
  // clear the record only if it is still the pair it set out with; clearing it blindly would lose
  // {"a", "b"}.
  on_paste = [this] { records_->set_last_edit({"a", "b"}); };
  undo(context_);
  EXPECT_EQ(field_.text, "say hello");
  EXPECT_EQ(records_->last_edit(), (field_write::EditPair{"a", "b"}));
}

TEST_F(CommandModeTest, DictationAfterAnEditMakesItImpossibleToUndo) {
  command("louder");
  // A new dictation drops the stored edit. "HELLO" is still in the field, yet the undo leaves it
  // alone because it goes by the record.
  records_->dictation_delivered("more words");
  undo(context_);
  EXPECT_EQ(card(), "notice.commandNothingToEdit");
  EXPECT_EQ(field_.text, "say HELLO there");
}

}  // namespace
}  // namespace parlavo::delivery::command_mode
