// The clipboard paste and its restore on a fake clock, clipboard and keyboard.

#include "delivery/clipboard_paste.hpp"

#include <gtest/gtest.h>

#include "delivery/paste_queue.hpp"
#include "delivery/paste_restore.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/paste_rig.hpp"

namespace parlavo::delivery {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using testing::PasteRig;

TEST(ClipboardPasteTiming, SettleBoundsGuardAndStrain) {
  struct Bounds {
    int delay, minimum, maximum;
  };
  for (auto [delay, minimum, maximum] : std::vector<Bounds>{
           {0, 0, 0}, {15, 15, 15}, {16, 15, 16}, {60, 15, 60}, {61, 61, 61}, {200, 200, 200}}) {
    SCOPED_TRACE(delay);
    const auto bounds = settle_bounds(Millis(delay));
    EXPECT_EQ(bounds.minimum, Millis(minimum));
    EXPECT_EQ(bounds.maximum, Millis(maximum));
  }
  struct Strain {
    int before, read, keystroke;
    bool strained;
  };
  for (auto [before, read, keystroke, strained] : std::vector<Strain>{{249, 49, 199, false},
                                                                      {250, 0, 100, true},
                                                                      {0, 50, 100, true},
                                                                      {0, 0, 200, true},
                                                                      {999, 0, 100, true}}) {
    SCOPED_TRACE(::testing::Message() << before << "/" << read << "/" << keystroke);
    EXPECT_EQ(paste_strained(Millis(before), Millis(read), Millis(keystroke)), strained);
  }
  EXPECT_EQ(guard_time(true, 700ms), Duration(700ms));
  EXPECT_EQ(guard_time(true, 60ms), Duration(500ms));
  EXPECT_EQ(guard_time(false, 60ms), Duration(60ms));
}

// When the keystroke follows the write: the clipboard's change notice
// arrives after `notice` ms (never: -1).
TEST(ClipboardPasteTiming, TheKeystrokeWaitsForTheSettledClipboardWithinItsBounds) {
  struct Case {
    int delay, notice, keystroke_at;
  };
  for (auto [delay, notice, keystroke_at] : std::vector<Case>{
           {60, 3, 15},    // settled early: the 15 ms floor
           {60, 40, 40},   // settled late: at once
           {60, -1, 60},   // never: the maximum, unconfirmed
           {0, -1, 0},     // one check, no wait
           {16, 2, 15},    // floor 15, maximum 16
           {61, 2, 61},    // above 60 ms: always the whole delay
       }) {
    SCOPED_TRACE(::testing::Message() << delay << " ms, notice " << notice);
    PasteRig rig;
    rig.clipboard->settle_at_once = false;
    const auto start = rig.timer->now();
    if (notice >= 0) rig.timer->at(start + Millis(notice), [&] { rig.clipboard->notice_change(); });
    Instant keystroke;
    rig.keys->on_event = [&](const std::string& e) {
      if (e == "Control+") keystroke = rig.timer->now();
    };
    ASSERT_TRUE(rig.paste("hello", PasteMethod::CtrlV, Millis(delay)));
    EXPECT_EQ(keystroke - start, Duration(Millis(keystroke_at)));
  }
}

TEST(ClipboardPaste, EachMethodSendsItsKeysWithTheHoldBeforeTheModifierRelease) {
  struct Case {
    PasteMethod method;
    std::vector<std::string> keys;
  };
  for (const auto& c : std::vector<Case>{{PasteMethod::CtrlV, {"Control+", "V*", "Control-"}},
                                         {PasteMethod::ShiftInsert, {"Shift+", "Insert*", "Shift-"}},
                                         {PasteMethod::CtrlShiftV, {"Control+", "Shift+", "V*", "Shift-", "Control-"}}}) {
    PasteRig rig;
    Instant clicked, released;
    rig.keys->on_event = [&](const std::string& e) {
      if (e.ends_with('*')) clicked = rig.timer->now();
      if (e.ends_with('-') && released == Instant{}) released = rig.timer->now();
    };
    ASSERT_TRUE(rig.paste("hello", c.method));
    EXPECT_EQ(*rig.key_log, c.keys);
    EXPECT_EQ(released - clicked, Duration(kKeyHold));
  }
  PasteRig rig;
  rig.clipboard->copy_from_elsewhere("previous");
  auto refused = rig.paste("hello", PasteMethod::Direct);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid paste method for clipboard paste");
  EXPECT_TRUE(rig.key_log->empty());
  EXPECT_EQ(rig.clipboard->text(), "previous");
}

TEST(ClipboardPaste, GuardLateAndStrainedPastes) {
  struct Case {
    const char* name;
    Millis earlier;  // the paste began this long before the clipboard paste
    Millis after;
    bool armed;
    Duration guard;
  };
  // The keystroke comes 15 ms (the settle floor) after the clipboard paste began.
  for (const auto& c : std::vector<Case>{
           {"plain", 0ms, 60ms, true, 60ms},
           {"strained by a late start", 300ms, 60ms, true, 500ms},
           {"strained, long delay after", 300ms, 700ms, true, 700ms},
           {"keystroke 999 ms after the start", 984ms, 60ms, true, 500ms},
           {"keystroke a second after the start: late", 985ms, 60ms, false, 0ms},
       }) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    rig.clipboard->copy_from_elsewhere("previous");
    Instant released;
    rig.keys->on_event = [&](const std::string& e) {
      if (e == "Control-") released = rig.timer->now();
    };
    ASSERT_TRUE(rig.paste_from(rig.timer->now() - c.earlier, "hello", PasteMethod::CtrlV, 60ms, c.after));
    EXPECT_EQ(rig.timer->now() - released, c.guard);
    EXPECT_EQ(rig.jobs.size(), c.armed ? 1u : 0u);
    EXPECT_EQ(rig.slot->take().has_value(), c.armed);
    EXPECT_EQ(rig.clipboard->text(), "hello");
    // A late paste leaves the dictation where the user's content was: they
    // are told.
    EXPECT_EQ(rig.left_on_clipboard, c.armed ? 0 : 1);
  }
}

TEST(ClipboardPaste, AGuardThatOverrunsWithdrawsTheRestore) {
  PasteRig rig;
  rig.clipboard->copy_from_elsewhere("previous");
  // The main loop stalls 300 ms during the guard.
  rig.keys->on_event = [&](const std::string& e) {
    if (e == "Control-") rig.timer->after(30ms, [&] { rig.timer->stall(300ms); });
  };
  ASSERT_TRUE(rig.paste("hello"));
  ASSERT_EQ(rig.jobs.size(), 1u);
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
  EXPECT_EQ(rig.clipboard->text(), "hello");
  EXPECT_EQ(rig.left_on_clipboard, 1);
}

TEST(ClipboardPaste, TwoPastesInQuickSuccessionGiveTheUsersClipboardBackOnce) {
  PasteRig rig;
  rig.clipboard->copy_from_elsewhere("previous");
  ASSERT_TRUE(rig.paste("first dictation "));
  rig.timer->sleep_for(300ms);
  ASSERT_TRUE(rig.paste("second dictation "));
  ASSERT_EQ(rig.jobs.size(), 2u);
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
  EXPECT_EQ(rig.clipboard->text(), "second dictation ");
  EXPECT_EQ(rig.restore(rig.jobs[1]), RestoreResult::Restored);
  EXPECT_EQ(rig.clipboard->text(), "previous");
  EXPECT_EQ(rig.clipboard->writes, (std::vector<std::string>{"first dictation ", "second dictation ", "previous"}));
}

TEST(ClipboardPaste, APendingRestoreIsDroppedWhenTheUserCopiedMeanwhile) {
  PasteRig rig;
  rig.clipboard->copy_from_elsewhere("previous");
  ASSERT_TRUE(rig.paste("first "));
  rig.clipboard->copy_from_elsewhere("copied by the user");
  ASSERT_TRUE(rig.paste("second "));
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
  EXPECT_EQ(rig.restore(rig.jobs[1]), RestoreResult::Restored);
  EXPECT_EQ(rig.clipboard->text(), "copied by the user");
}

TEST(ClipboardPaste, FailedWritesAfterATakeOverPutTheUsersClipboardBack) {
  PasteRig rig;
  rig.clipboard->copy_from_elsewhere("previous");
  ASSERT_TRUE(rig.paste("first "));
  rig.clipboard->fail_next_writes(3);
  const auto before = rig.timer->now();
  auto failed = rig.paste("second ");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to write to clipboard: the clipboard could not be taken");
  EXPECT_EQ(rig.timer->now() - before, Duration(2 * kWriteRetry));
  EXPECT_EQ(rig.clipboard->text(), "previous");
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
}

// Whichever key fails, after a paste of its own or one that took over a
// waiting restore: the dictation stays on the clipboard, no restore is
// armed, the failure tells the caller so, and every key the keystroke
// pressed is let go again, the last first.
TEST(ClipboardPaste, AFailedKeyEventLeavesTheDictationOnTheClipboardAndNoKeyDown) {
  using M = settings::PasteMethod;
  struct Case {
    M method;
    const char* fail_on;
    bool after_a_paste;
    const char* error;
    std::vector<std::string> keys;  // what the simulator sent
  };
  for (const auto& c : std::vector<Case>{
           {M::CtrlV, "Control+", false, "Failed to press modifier key: the key event was refused", {}},
           {M::CtrlV, "V*", false, "Failed to click V key: the key event was refused", {"Control+", "Control-"}},
           {M::CtrlV, "Control-", false, "Failed to release modifier key: the key event was refused", {"Control+", "V*"}},
           {M::CtrlV, "Control+", true, "Failed to press modifier key: the key event was refused", {}},
           {M::CtrlShiftV, "V*", false, "Failed to click V key: the key event was refused",
            {"Control+", "Shift+", "Shift-", "Control-"}},
           {M::CtrlShiftV, "Shift-", false, "Failed to release Shift key: the key event was refused",
            {"Control+", "Shift+", "V*", "Control-"}},
           {M::ShiftInsert, "Insert*", false, "Failed to click Insert key: the key event was refused",
            {"Shift+", "Shift-"}},
       }) {
    SCOPED_TRACE(std::string(settings::to_text(c.method)) + " " + c.fail_on + (c.after_a_paste ? " after a paste" : ""));
    PasteRig rig;
    rig.clipboard->copy_from_elsewhere("previous");
    if (c.after_a_paste) {
      ASSERT_TRUE(rig.paste("first "));
    }
    const auto jobs = rig.jobs.size();
    rig.keys->log->clear();
    rig.keys->fail_on = c.fail_on;
    auto failed = rig.paste("hello", c.method);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    EXPECT_TRUE(paste_key_failed(failed.error()));
    EXPECT_EQ(*rig.keys->log, c.keys);
    EXPECT_EQ(rig.jobs.size(), jobs) << "a restore was started";
    EXPECT_FALSE(rig.slot->take().has_value()) << "a restore was armed";
    EXPECT_EQ(rig.clipboard->text(), "hello");
    // The earlier paste's restore finds nothing left to do.
    if (c.after_a_paste) {
      EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
    }
    EXPECT_EQ(rig.clipboard->text(), "hello");
  }
  EXPECT_FALSE(paste_key_failed(Error{"Failed to write to clipboard: the clipboard could not be taken"}));
  EXPECT_FALSE(paste_key_failed(Error{"Failed to press Return key: the key event was refused"}));
}

// A layout without a v where the keyboard cannot lend one: Ctrl+V gives way
// to Shift+Insert, which needs no letter; a terminal's Ctrl+Shift+V does not
// (Shift+Insert pastes the selection there) and says the key is missing.
TEST(ClipboardPaste, ACtrlVWithoutAVKeyPastesWithShiftInsert) {
  using M = settings::PasteMethod;
  {
    PasteRig rig;
    rig.keys->fail_on = "V*";
    rig.keys->fail_with = "the keyboard layout has no key for v";
    ASSERT_TRUE(rig.paste("hello", M::CtrlV));
    EXPECT_EQ(*rig.keys->log, (std::vector<std::string>{"Control+", "Control-", "Shift+", "Insert*", "Shift-"}));
    EXPECT_EQ(rig.jobs.size(), 1U) << "the restore waits as after any paste";
  }
  PasteRig rig;
  rig.keys->fail_on = "V*";
  rig.keys->fail_with = "the keyboard layout has no key for v";
  auto failed = rig.paste("hello", M::CtrlShiftV);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to click V key: the keyboard layout has no key for v");
  EXPECT_EQ(paste_key_fault(failed.error()).failure, PasteKeyFailure::Missing);
  EXPECT_EQ(*rig.keys->log, (std::vector<std::string>{"Control+", "Shift+", "Shift-", "Control-"}));
}

// On the real main loop and clock: a task posted while the keys are held
// runs before the hold ends, and the hold lasts its whole length.
TEST(ClipboardPasteOnTheMainLoop, TheLoopServesOtherWorkDuringTheKeyHold) {
  MainLoop loop;
  PasteRig rig;
  auto clock = std::make_shared<SystemTimer>();
  rig.context.timer = clock;
  rig.context.loop = std::make_shared<MainLoopTimer>([&loop](Duration delay, std::function<void()> task) {
    loop.post_after(delay, std::move(task));
    return true;
  });
  std::vector<std::string> order;
  Instant clicked, released;
  rig.keys->on_event = [&](const std::string& e) {
    order.push_back(e);
    if (e == "V*") {
      clicked = clock->now();
      loop.post_to_main([&] { order.push_back("posted during the hold"); });
    }
    if (e == "Control-") released = clock->now();
  };
  std::optional<Status> outcome;
  paste_via_clipboard(rig.context, *rig.input, "hello", PasteMethod::CtrlV, 60ms, 60ms, clock->now(),
                      [&](Status pasted) {
                        outcome = std::move(pasted);
                        loop.quit();
                      });
  loop.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(order, (std::vector<std::string>{"Control+", "V*", "posted during the hold", "Control-"}));
  EXPECT_GE(released - clicked, Duration(kKeyHold));
}

// The restore runs beside the paste, the clipboard tells its requests, and
// the user's clipboard holds "previous".
void restore_by_requests(PasteRig& rig) {
  rig.inline_restore = true;
  rig.clipboard->tells_requests = true;
  rig.clipboard->copy_from_elsewhere("previous");
}

// Times count from the keystroke; the restore starts when the key hold
// (100 ms) is over and reads the field every 100 ms until 2 s, or until 15 s
// once a target has read the dictation.
TEST(ClipboardRestore, TheMomentFollowsTheField) {
  struct Change {
    int at_ms;
    std::function<void(PasteRig&)> act;
  };
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the field up to the keystroke
    std::vector<Change> changes;
    RestoreResult result;
    std::optional<std::string> clipboard_after;
    Millis restored_at;
    bool requests_known = false;  // the clipboard tells the requests made of it
  };
  const auto field_reads = [](std::string text) {
    return [text](PasteRig& r) { r.field->set_text(text); };
  };
  // A target reads the dictation from the clipboard.
  const auto target_reads = [](PasteRig& r) { r.clipboard->asked(r.timer->now(), "UTF8_STRING"); };
  const auto lists_forms = [](PasteRig& r) { r.clipboard->asked(r.timer->now(), "TARGETS"); };
  const std::vector<Case> cases{
      {"the field shows the dictation at 80 ms", "", {{80, field_reads("note: hello   world\n")}},
       RestoreResult::Restored, "previous", 100ms},
      {"the field changes without showing it", "abc", {{250, field_reads("abX")}}, RestoreResult::Restored,
       "previous", 300ms},
      {"the field never answers", std::nullopt, {}, RestoreResult::Restored, "previous", 2000ms},
      {"the field answers but never shows it", "abc", {}, RestoreResult::DictationKept, "hello world", 2000ms},
      {"... and a target only listed the forms", "abc", {{9, lists_forms}}, RestoreResult::DictationKept,
       "hello world", 2000ms, true},
      // A busy page reads at once, asks again before it inserts, and shows
      // the text seconds later.
      {"a target read it and the field shows it after 4 s", "abc",
       {{9, target_reads}, {4000, field_reads("abchello world")}, {4500, target_reads}}, RestoreResult::Restored,
       "previous", 4000ms, true},
      {"a target read it and the field never shows it", "abc", {{9, target_reads}}, RestoreResult::DictationKept,
       "hello world", 15000ms, true},
      {"the field held the same words before the paste", "hello world", {}, RestoreResult::DictationKept,
       "hello world", 2000ms},
      {"... and shows them once more later", "hello world", {{350, field_reads("hello world hello world")}},
       RestoreResult::Restored, "previous", 400ms},
      {"the field never shows it and the user copies meanwhile", "abc",
       {{1000, [](PasteRig& r) { r.clipboard->copy_from_elsewhere("copied"); }}}, RestoreResult::ClipboardChanged,
       "copied", 2000ms},
      {"the user copies before the restore", std::nullopt,
       {{1000, [](PasteRig& r) { r.clipboard->copy_from_elsewhere("copied"); }}}, RestoreResult::ClipboardChanged,
       "copied", 2000ms},
      {"a clipboard manager re-owns the dictation", std::nullopt,
       {{150, [](PasteRig& r) { r.clipboard->copy_from_elsewhere("hello world"); }}}, RestoreResult::Restored,
       "previous", 2000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    rig.inline_restore = true;
    rig.clipboard->tells_requests = c.requests_known;
    rig.watch_field();
    rig.field->set_text(c.before);
    rig.clipboard->copy_from_elsewhere("previous");
    rig.at_keystroke([&] {
      for (const auto& change : c.changes) rig.timer->after(Millis(change.at_ms), [&] { change.act(rig); });
    });
    ASSERT_TRUE(rig.paste("hello world"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0], c.result);
    EXPECT_EQ(rig.clipboard->text(), c.clipboard_after);
    EXPECT_EQ(rig.restored - rig.jobs[0].keystroke, Duration(c.restored_at));
    EXPECT_EQ(rig.left_on_clipboard, c.result == RestoreResult::DictationKept ? 1 : 0);
  }
}

// A clipboard manager set to trim white space takes the clipboard over with
// the dictation less its trailing space: moments after the paste that is the
// manager's copy, and the user's clipboard comes back; the same words copied
// seconds later are the user's. No field to read; a target reads at 30 ms
// unless the manager serves it (times from the keystroke).
TEST(ClipboardRestore, AClipboardManagersTrimmedCopyIsNotTheUsers) {
  struct Case {
    const char* name;
    int copied_at_ms;
    const char* copy;
    bool target_asks_here;
    RestoreResult result;
    const char* clipboard_after;
    Millis restored_at;
  };
  const std::vector<Case> cases{
      {"a manager's trimmed copy after the target read", 150, "hello world", true, RestoreResult::Restored,
       "previous", 3030ms},
      {"a manager's copy padded with a line break", 150, "\nhello world\n", true, RestoreResult::Restored,
       "previous", 3030ms},
      {"a manager's copy at the keystroke serves the target itself", 0, "hello world", false,
       RestoreResult::Restored, "previous", 10000ms},
      {"the user copies the dictated words 2 s later", 2000, "hello world", true, RestoreResult::ClipboardChanged,
       "hello world", 3030ms},
      {"the user copies exactly what was pasted 2 s later", 2000, "hello world ", true,
       RestoreResult::ClipboardChanged, "hello world ", 3030ms},
      {"a manager's copy of other words", 150, "hello", true, RestoreResult::ClipboardChanged, "hello", 3030ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    restore_by_requests(rig);
    rig.at_keystroke([&] {
      const auto copy = [&] { rig.clipboard->copy_from_elsewhere(c.copy); };
      if (c.copied_at_ms == 0) copy();
      else rig.timer->after(Millis(c.copied_at_ms), copy);
      if (c.target_asks_here) {
        rig.timer->after(30ms, [&] { rig.clipboard->asked(rig.timer->now(), "UTF8_STRING"); });
      }
    });
    ASSERT_TRUE(rig.paste("hello world "));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0], c.result);
    EXPECT_EQ(rig.clipboard->text(), c.clipboard_after);
    EXPECT_EQ(rig.restored - rig.jobs[0].keystroke, Duration(c.restored_at));
  }
}

// Only the program the keystroke went to stands for the target: its own
// client, another client of its process, or the window manager relaying for
// a program that is not an X client; a manager polling beside it does not.
// No field to read; the target's read comes at 30 ms (times from the
// keystroke).
TEST(ClipboardRestore, OnlyTheTargetsRequestsCount) {
  const Requestor target{1, 100}, other_connection{2, 100}, manager{3, 200}, relay{4, 300, true};
  struct Case {
    const char* name;
    std::optional<Requestor> reader;  // who reads at 30 ms
    bool manager_polls;               // a manager reads every 250 ms as well
    RestoreResult result;
    Millis restored_at;
  };
  const std::vector<Case> cases{
      {"the target", target, true, RestoreResult::Restored, 3030ms},
      {"another connection of the target's process", other_connection, false, RestoreResult::Restored, 3030ms},
      {"the window manager, relaying", relay, true, RestoreResult::Restored, 3030ms},
      {"a requestor the clipboard cannot name", std::nullopt, true, RestoreResult::Restored, 3030ms},
      {"only the manager", manager, true, RestoreResult::DictationKept, 10000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    restore_by_requests(rig);
    rig.clipboard->focus = target;
    rig.at_keystroke([&] {
      rig.timer->after(30ms, [&] { rig.clipboard->asked(rig.timer->now(), "UTF8_STRING", c.reader); });
      if (!c.manager_polls) return;
      for (int at = 250; at < 15'000; at += 250) {
        rig.timer->after(Millis(at), [&] { rig.clipboard->asked(rig.timer->now(), "UTF8_STRING", manager); });
      }
    });
    ASSERT_TRUE(rig.paste("hello world"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0], c.result);
    EXPECT_EQ(rig.restored - rig.jobs[0].keystroke, Duration(c.restored_at));
  }
}

TEST(ClipboardRestore, NoFieldToWatchMeansTheFixedGuard) {
  for (const char* dictation : {"hello", "   "}) {
    SCOPED_TRACE(dictation);
    PasteRig rig;
    rig.watch_field();
    rig.field->focused = std::string_view(dictation) == "   ";  // a blank dictation never probes
    rig.clipboard->copy_from_elsewhere("previous");
    ASSERT_TRUE(rig.paste(dictation));
    rig.field->reads = 0;
    EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Restored);
    EXPECT_EQ(rig.field->reads, 0);
    EXPECT_EQ(rig.timer->now() - rig.jobs[0].keystroke, Duration(kRestoreFixedGuard));
    EXPECT_EQ(rig.clipboard->text(), "previous");
  }
}

// With no field to watch, the clipboard's requests since the keystroke
// decide (times from the keystroke, in ms).
TEST(ClipboardRestore, WithoutAFieldTheTargetsRequestsDecide) {
  struct Request {
    int at_ms;
    const char* target;
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;
    RestoreResult result;
    Millis restored_at;
    bool told_to_paste = false;  // the dictation stays: the user is told
  };
  std::vector<Request> every_200ms;
  for (int at = 100; at < 20'000; at += 200) every_200ms.push_back({at, at == 100 ? "UTF8_STRING" : "TARGETS"});
  const std::vector<Case> cases{
      {"a prompt target reads once", {{20, "TARGETS"}, {30, "UTF8_STRING"}}, RestoreResult::Restored, 3030ms},
      // A busy page: the text read late, then the list of forms asked for
      // again and again before it inserts.
      {"a busy target reads late and asks again",
       {{100, "TARGETS"}, {5000, "UTF8_STRING"}, {5200, "TARGETS"}, {5600, "TARGETS"}, {6000, "TARGETS"}},
       RestoreResult::Restored, 9000ms},
      {"the first read just inside the window", {{9900, "UTF8_STRING"}}, RestoreResult::Restored, 12900ms},
      {"a target that never stops asking", every_200ms, RestoreResult::Restored, 15000ms},
      {"nobody asks", {}, RestoreResult::DictationKept, 10000ms, true},
      {"only the list of forms is asked for", {{50, "TARGETS"}, {60, "TIMESTAMP"}}, RestoreResult::DictationKept,
       10000ms, true},
      {"a read before the keystroke is a clipboard manager's", {{-20, "UTF8_STRING"}}, RestoreResult::DictationKept,
       10000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    restore_by_requests(rig);
    rig.at_keystroke([&] {
      const auto keystroke = rig.timer->now();
      for (const auto& r : c.requests) {
        const auto at = keystroke + Millis(r.at_ms);
        if (r.at_ms < 0) {
          rig.clipboard->asked(at, r.target);
        } else {
          rig.timer->at(at, [&rig, at, target = r.target] { rig.clipboard->asked(at, target); });
        }
      }
    });
    ASSERT_TRUE(rig.paste("hello world"));
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0], c.result);
    EXPECT_EQ(rig.restored - rig.jobs[0].keystroke, Duration(c.restored_at));
    EXPECT_EQ(rig.clipboard->text(), c.result == RestoreResult::Restored ? "previous" : "hello world");
    EXPECT_EQ(rig.left_on_clipboard, c.told_to_paste ? 1 : 0);
  }
}

// A restore a newer paste took over stops waiting for requests at once.
TEST(ClipboardRestore, ATakenOverRestoreEndsItsWaitEarly) {
  PasteRig rig;
  rig.clipboard->tells_requests = true;
  rig.clipboard->copy_from_elsewhere("previous");
  ASSERT_TRUE(rig.paste("one"));
  ASSERT_TRUE(rig.paste("two"));
  const auto second_keystroke = rig.jobs[1].keystroke;
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Withdrawn);
  EXPECT_LT(rig.timer->now() - second_keystroke, Duration(kRestoreFixedGuard));
}

// A clipboard that says how long its targets' reads must have stopped (a
// Wayland target reads once, at once) is restored after that quiet.
TEST(ClipboardRestore, TheClipboardsOwnQuietTimeDecides) {
  struct Case {
    const char* name;
    int read_at_ms;
    Millis restored_at;
  };
  const std::vector<Case> cases{{"a read at once", 5, 505ms}, {"a late read", 700, 1200ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PasteRig rig;
    rig.inline_restore = true;
    rig.clipboard->tells_requests = true;
    rig.clipboard->quiet = 500ms;
    rig.clipboard->copy_from_elsewhere("previous");
    rig.keys->on_event = [&](const std::string& e) {
      if (e != "Control+") return;
      const auto at = rig.timer->now() + Millis(c.read_at_ms);
      rig.timer->at(at, [&rig, at] { rig.clipboard->asked(at, "UTF8_STRING"); });
    };
    ASSERT_TRUE(rig.paste("hello world"));
    ASSERT_EQ(rig.results, std::vector{RestoreResult::Restored});
    EXPECT_EQ(rig.restored - rig.jobs[0].keystroke, Duration(c.restored_at));
    EXPECT_EQ(rig.clipboard->text(), "previous");
  }
}

// A clipboard whose content could not be read is not an empty one: the
// restore leaves the dictation rather than emptying the clipboard.
TEST(ClipboardRestore, AClipboardThatCouldNotBeReadIsLeftAlone) {
  for (const bool text_too : {true, false}) {
    SCOPED_TRACE(text_too ? "the text read fails" : "no text, the image read fails");
    PasteRig rig;
    if (text_too) rig.clipboard->copy_from_elsewhere("unseen");
    rig.clipboard->text_unreadable = text_too;
    rig.clipboard->image_unreadable = true;
    ASSERT_TRUE(rig.paste("hello"));
    rig.clipboard->text_unreadable = false;
    EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::DictationKept);
    EXPECT_EQ(rig.clipboard->text(), "hello");
    EXPECT_EQ(rig.clipboard->writes, std::vector<std::string>{"hello"});
    EXPECT_EQ(rig.left_on_clipboard, 1);
  }
}

TEST(ClipboardRestore, AClipboardThatWasEmptyIsEmptyAgain) {
  PasteRig rig;
  ASSERT_TRUE(rig.paste("hello"));
  EXPECT_EQ(rig.restore(rig.jobs[0]), RestoreResult::Restored);
  EXPECT_EQ(rig.clipboard->text(), std::nullopt);
  EXPECT_EQ(rig.clipboard->writes.back(), "<clear>");
}

}  // namespace
}  // namespace parlavo::delivery
