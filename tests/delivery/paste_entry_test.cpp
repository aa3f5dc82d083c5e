// The paste entry on fakes: the target check, the method chosen for the
// program in front, the submit keys, the external program and the copy left
// on the clipboard.

#include "delivery/paste.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "delivery/paste_target.hpp"
#include "tests/delivery/paste_rig.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using testing::PasteRig;

// Windows whose programs the test names; the front one is scripted.
class FakeWindows final : public WindowSystem {
 public:
  std::optional<WindowId> foreground_window() override { return front; }
  // A window's number doubles as its process id, so one key, such as 5, names the window, its
  // program and what the program is like. A window missing from `programs` has no process and
  // counts as gone.
  std::optional<pid_t> window_pid(WindowId window) override {
    if (!programs.contains(window)) return std::nullopt;
    return static_cast<pid_t>(window);
  }
  std::optional<std::string> process_image_path(pid_t pid) override {
    auto it = programs.find(static_cast<WindowId>(pid));
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  bool is_window(WindowId window) override { return programs.contains(window); }
  bool is_minimised(WindowId window) override { return minimised.contains(window); }
  // Only recorded: `front` stays as it is, so a test that wants the window to come forward has to
  // move it itself.
  void activate(WindowId window) override { activations.push_back(window); }
  // The hook runs inside the call, after the count. A test uses it to script what the desktop does
  // in answer to Escape, at once or through a timer.
  Status send_escape() override {
    ++escapes;
    if (on_escape) on_escape();
    return {};
  }

  std::optional<WindowId> front;
  std::map<WindowId, std::string> programs;
  std::set<WindowId> minimised;
  std::vector<WindowId> activations;
  int escapes = 0;
  std::function<void()> on_escape;
};

// A paste entry with its collaborators faked and one fake clock serving as both timer and loop.
// Window 1 is an ordinary editor and starts in front; window 2 is a shell surface, for the tests
// of the target check. The settings callback captures `this`, so the rig must not be moved.
struct EntryRig : PasteRig {
  EntryRig() {
    windows->programs = {{1, "/usr/bin/gedit"}, {2, "C:\\Windows\\SearchHost.exe"}};
    windows->front = 1;
    entry.timer = timer;
    entry.loop = timer;
    entry.windows = windows;
    entry.clipboard = clipboard;
    entry.input = input;
    entry.start_window = std::make_shared<StartWindow>();
    // Read through a callback, so a test may change `settings` after the rig is built and the next
    // paste sees it.
    entry.settings = [this] { return settings; };
    entry.clipboard_paste = context;
    settings.paste_method = PasteMethod::CtrlV;
  }
  // Runs the fake clock until the paste has ended.
  Status paste(const std::string& text, bool press_enter = false, bool allow_auto_submit = true) {
    // Assigned again for each paste, so that what a test changed in `context` after construction,
    // such as the held keys, takes effect.
    entry.clipboard_paste = context;
    std::optional<Status> outcome;
    delivery::paste(entry, text, press_enter, allow_auto_submit, [&outcome](Status s) { outcome = std::move(s); });
    // Stops as soon as the paste reports its end and leaves later timers alone. If the timers run
    // out first, the result is a failure and the test does not hang.
    while (!outcome && timer->run_next()) {
    }
    return outcome.value_or(fail("the paste never ended"));
  }
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  settings::AppSettings settings;
  PasteContext entry;
};

TEST(PasteTarget, TheMethodFollowsTheProgramInFront) {
  struct Case {
    std::optional<std::string> exe;
    PasteMethod method;
  };
  // Names are compared whole, without regard to case or surrounding spaces: "MSTSC.EXE " matches,
  // while "mstsc.exe.bak" only begins like a listed name and falls back to Ctrl+V, as an unknown
  // program does.
  for (const auto& c : std::vector<Case>{{"mstsc.exe", PasteMethod::ShiftInsert},
                                         {"MSTSC.EXE ", PasteMethod::ShiftInsert},
                                         {"mstsc", PasteMethod::ShiftInsert},  // Linux names have no .exe
                                         {"xfreerdp", PasteMethod::ShiftInsert},
                                         {"remmina", PasteMethod::ShiftInsert},
                                         {"gnome-terminal-server", PasteMethod::CtrlShiftV},
                                         {"Konsole", PasteMethod::CtrlShiftV},
                                         {"firefox-esr", PasteMethod::CtrlV},
                                         {"mstsc.exe.bak", PasteMethod::CtrlV},
                                         {std::nullopt, PasteMethod::CtrlV}}) {
    SCOPED_TRACE(c.exe.value_or("<none>"));
    EXPECT_EQ(resolve_paste_method(PasteMethod::Automatic, c.exe), c.method);
  }
  // The list is consulted for Automatic alone; a method the user has chosen stands even for a
  // program on it.
  EXPECT_EQ(resolve_paste_method(PasteMethod::Direct, "mstsc.exe"), PasteMethod::Direct);
  EXPECT_EQ(base_name("C:\\Windows\\SearchHost.exe "), "SearchHost.exe");
  EXPECT_EQ(base_name("/usr/bin/remmina"), "remmina");
  EXPECT_TRUE(is_shell_surface(" searchhost.EXE"));
  EXPECT_EQ(read_process_image_path(0), std::nullopt);
  EXPECT_EQ(read_process_image_path(::getpid()).value_or("").empty(), false);
}

// What the programs of the test are beyond their names.
class FakeNature final : public ProgramNature {
 public:
  // A process without an entry answers NoAccessibility, which is how a case with no role is
  // expressed. Each question is noted in `asked`, so a test can prove that none was put.
  FocusedRole focused_role(pid_t pid, bool) override {
    asked.push_back(pid);
    auto it = roles.find(pid);
    return it == roles.end() ? FocusedRole::NoAccessibility : it->second;
  }
  bool holds_pty_master(pid_t pid) override { return ptys.contains(pid); }

  std::map<pid_t, FocusedRole> roles;
  std::set<pid_t> ptys;
  std::vector<pid_t> asked;
};

// The focused element is asked first. Terminal gives Ctrl+Shift+V; EditableText and Unknown give
// Ctrl+V even with a pseudo-terminal. Where the element settles nothing, being absent or taking no
// text, the pseudo-terminal decides: kgx with one gets Ctrl+Shift+V, eog without one gets Ctrl+V.
TEST(PasteTarget, AProgramOnNoListIsATerminalByItsFocusedElementOrItsPseudoTerminal) {
  // In the key log a trailing + is a press and a trailing - a release. Modifiers come up in the
  // reverse of the order they went down.
  const std::vector<std::string> ctrl_v{"Control+", "V*", "Control-"};
  const std::vector<std::string> ctrl_shift_v{"Control+", "Shift+", "V*", "Shift-", "Control-"};
  struct Case {
    const char* name;
    const char* exe;
    std::optional<FocusedRole> role;  // none: no accessibility
    bool pty;
    PasteMethod configured;
    // A reference to one of the two vectors above, which have to outlive the table.
    const std::vector<std::string>& keys;
  };
  const std::vector<Case> cases{
      {"a text editor", "/usr/bin/gedit", FocusedRole::EditableText, false, PasteMethod::Automatic, ctrl_v},
      {"a terminal without accessibility", "/usr/bin/foot", std::nullopt, true, PasteMethod::Automatic, ctrl_shift_v},
      // An editor with a terminal panel holds a pseudo-terminal: its
      // focused element decides.
      {"an editor with a terminal panel", "/usr/bin/kate", FocusedRole::EditableText, true, PasteMethod::Automatic,
       ctrl_v},
      {"the same editor, its panel focused", "/usr/bin/kate", FocusedRole::Terminal, true, PasteMethod::Automatic,
       ctrl_shift_v},
      // A GTK 3 terminal on VTE.
      {"a terminal that says so", "/usr/bin/roxterm", FocusedRole::Terminal, false, PasteMethod::Automatic,
       ctrl_shift_v},
      // GNOME Console's focused element is a filler.
      {"a terminal whose focused element takes no text", "/usr/bin/kgx", FocusedRole::NotEditable, true,
       PasteMethod::Automatic, ctrl_shift_v},
      {"a window whose focused element takes no text", "/usr/bin/eog", FocusedRole::NotEditable, false,
       PasteMethod::Automatic, ctrl_v},
      // A check that could not tell, into an editor holding a pseudo-terminal.
      {"an unknown focused element", "/usr/bin/kate", FocusedRole::Unknown, true, PasteMethod::Automatic, ctrl_v},
      {"no accessibility, no pseudo-terminal", "/usr/bin/xeyes", std::nullopt, false, PasteMethod::Automatic, ctrl_v},
      {"a terminal with Ctrl+V configured", "/usr/bin/foot", std::nullopt, true, PasteMethod::CtrlV, ctrl_v},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig;
    auto nature = std::make_shared<FakeNature>();
    // Window 5 is also process 5, so the role and the pseudo-terminal below belong to this
    // program.
    rig.windows->programs[5] = c.exe;
    rig.windows->front = 5;
    if (c.role) nature->roles[5] = *c.role;
    if (c.pty) nature->ptys.insert(5);
    rig.entry.nature = nature;
    rig.settings.paste_method = c.configured;
    ASSERT_TRUE(rig.paste("hello"));
    EXPECT_EQ(*rig.key_log, c.keys);
  }
  // A terminal the list names is not looked at further.
  EntryRig rig;
  auto nature = std::make_shared<FakeNature>();
  rig.windows->programs[5] = "/usr/bin/konsole";
  rig.windows->front = 5;
  rig.entry.nature = nature;
  rig.settings.paste_method = PasteMethod::Automatic;
  ASSERT_TRUE(rig.paste("hello"));
  EXPECT_EQ(*rig.key_log, ctrl_shift_v);
  // The keys alone would not show it, since the fake's answer could have led to the same method;
  // the empty list proves that the name was enough.
  EXPECT_TRUE(nature->asked.empty());
}

// One rig serves all the steps because the remembered answer has to survive from paste to paste.
// Both windows run the same program and hold a pseudo-terminal, so a different outcome can come
// only from the window and its last certain answer.
TEST(PasteTarget, ACheckThatCannotTellKeepsTheLastAnswerForTheSameWindowOnly) {
  const std::vector<std::string> ctrl_v{"Control+", "V*", "Control-"};
  const std::vector<std::string> ctrl_shift_v{"Control+", "Shift+", "V*", "Shift-", "Control-"};
  EntryRig rig;
  auto nature = std::make_shared<FakeNature>();
  rig.windows->programs[5] = "/usr/bin/kate";
  rig.windows->programs[6] = "/usr/bin/kate";
  rig.entry.nature = nature;
  rig.settings.paste_method = PasteMethod::Automatic;
  nature->ptys = {5, 6};
  struct Step {
    const char* name;
    WindowId front;
    FocusedRole role;
    const std::vector<std::string>& keys;
  };
  // Window 5 says Terminal, and two Unknowns in a row keep Ctrl+Shift+V, so an Unknown does not
  // wipe the memory. Window 6 has no answer of its own and gets Ctrl+V. EditableText then replaces
  // what was kept for window 5, and the last Unknown repeats Ctrl+V.
  const std::vector<Step> steps{
      {"the panel focused", 5, FocusedRole::Terminal, ctrl_shift_v},
      {"the check gives up", 5, FocusedRole::Unknown, ctrl_shift_v},
      {"and again", 5, FocusedRole::Unknown, ctrl_shift_v},
      {"another window", 6, FocusedRole::Unknown, ctrl_v},
      {"the editor focused", 5, FocusedRole::EditableText, ctrl_v},
      {"the check gives up after the editor", 5, FocusedRole::Unknown, ctrl_v},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    rig.windows->front = step.front;
    nature->roles[static_cast<pid_t>(step.front)] = step.role;
    // The log grows over the pastes of one rig; without clearing it, each step would also see the
    // keys of those before it.
    rig.key_log->clear();
    ASSERT_TRUE(rig.paste("hello"));
    EXPECT_EQ(*rig.key_log, step.keys);
  }
}

TEST(PasteTarget, APseudoTerminalsMasterSideIsSeenAmongAProcesssOpenFiles) {
  // Zero and negative numbers name no single process and must yield false, not an error.
  EXPECT_FALSE(holds_pseudo_terminal_master(0));
  EXPECT_FALSE(holds_pseudo_terminal_master(-1));
  // A /proc of the test's making: process 7 has a terminal's slave side and
  // a file open, then the master side too; process 8 is not there.
  parlavo::testing::TempDir proc{"fake-proc"};
  std::filesystem::create_directories(proc.path() / "7" / "fd");
  std::filesystem::create_symlink("/dev/pts/3", proc.path() / "7" / "fd" / "0");
  std::filesystem::create_symlink("/tmp/x", proc.path() / "7" / "fd" / "1");
  // The slave side, /dev/pts/3, is what any program running inside a terminal has open, so it must
  // not count. Only the link to /dev/ptmx below turns the answer to true.
  EXPECT_FALSE(holds_pseudo_terminal_master(7, proc.path().string()));
  EXPECT_FALSE(holds_pseudo_terminal_master(8, proc.path().string()));
  std::filesystem::create_symlink("/dev/ptmx", proc.path() / "7" / "fd" / "9");
  EXPECT_TRUE(holds_pseudo_terminal_master(7, proc.path().string()));
  // And this very process, once it opens a pseudo-terminal.
  const bool before = holds_pseudo_terminal_master(::getpid());
  // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  EXPECT_TRUE(holds_pseudo_terminal_master(::getpid()));
  ::close(master);
  // Compared with the earlier answer and not with false, because whatever started the test may
  // have left a master side open in this process.
  EXPECT_EQ(holds_pseudo_terminal_master(::getpid()), before);
}

TEST(PasteEntry, AShellSurfaceInFrontIsClosedOrThePasteRefused) {
  struct Case {
    const char* name;
    std::optional<WindowId> start_window;
    std::function<void(EntryRig&)> setup;
    bool pasted;
    int escapes;
    std::vector<WindowId> activations;
  };
  // The first three cases have no window to return to, so the paste is refused before Escape is
  // sent. In the fourth, window 1 comes forward 60 ms after the Escape and needs no activation. In
  // the fifth, window 3 takes the front: window 1 is activated once, stays behind, and the text is
  // not pasted into the wrong program.
  const std::vector<Case> cases{
      {"no start window", std::nullopt, [](EntryRig&) {}, false, 0, {}},
      {"the start window is minimised", 1, [](EntryRig& r) { r.windows->minimised.insert(1); }, false, 0, {}},
      {"the start window is gone", 7, [](EntryRig&) {}, false, 0, {}},
      {"back in front after the third step", 1,
       [](EntryRig& r) {
         // The change of window is put on the fake clock, so it happens while the paste is waiting
         // and not inside `send_escape`.
         r.windows->on_escape = [&r] { r.timer->after(60ms, [&r] { r.windows->front = 1; }); };
       },
       true, 1, {}},
      {"another window comes forward and stays", 1,
       [](EntryRig& r) {
         r.windows->programs[3] = "/usr/bin/xterm";
         r.windows->on_escape = [&r] { r.windows->front = 3; };
       },
       false, 1, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig;
    rig.windows->front = 2;
    rig.entry.start_window->set(c.start_window);
    // Runs after the defaults above, so a case can override them.
    c.setup(rig);
    auto result = rig.paste("hello");
    EXPECT_EQ(bool(result), c.pasted);
    if (!result) {
      EXPECT_EQ(result.error().message, kPasteRefused);
    }
    EXPECT_EQ(rig.windows->escapes, c.escapes);
    EXPECT_EQ(rig.windows->activations, c.activations);
    // A refused paste must not have touched the clipboard, or the user's copy would be lost for
    // nothing.
    EXPECT_EQ(rig.clipboard->writes.empty(), !c.pasted);
  }
}

TEST(PasteEntry, SubmitKeysFollowTheSettingsAndTheSpokenEnter) {
  using K = settings::AutoSubmitKey;
  struct Case {
    const char* name;
    PasteMethod method;
    bool auto_submit;
    K key;
    bool press_enter, allow;
    std::vector<std::string> keys;  // after the paste's own
    const char* fail_on = "";       // a key event that fails
  };
  // A spoken Enter presses plain Return whatever key is set, and does so even when no auto submit
  // is allowed by the method. In the failing cases the event that fails is not logged: with
  // "Return+" failing, Control goes down and comes up again; with "Return-" failing, Meta is still
  // released.
  const std::vector<Case> cases{
      {"nothing asked", PasteMethod::Direct, false, K::Enter, false, true, {}},
      {"auto submit with Ctrl+Enter", PasteMethod::Direct, true, K::CtrlEnter, false, true,
       {"Control+", "Return+", "Return-", "Control-"}},
      {"auto submit with Meta+Enter", PasteMethod::Direct, true, K::CmdEnter, false, true,
       {"Meta+", "Return+", "Return-", "Meta-"}},
      {"a spoken Enter wins over the key setting", PasteMethod::Direct, true, K::CtrlEnter, true, true,
       {"Return+", "Return-"}},
      {"the field write allows no auto submit", PasteMethod::Direct, true, K::Enter, false, false, {}},
      {"method none: a spoken Enter still presses Return", PasteMethod::None, true, K::CtrlEnter, true, true,
       {"Return+", "Return-"}},
      {"method none: no auto submit", PasteMethod::None, true, K::Enter, false, true, {}},
      // A failure part-way lets go of what went down before it.
      {"Ctrl+Enter whose Return fails", PasteMethod::Direct, true, K::CtrlEnter, false, true,
       {"Control+", "Control-"}, "Return+"},
      {"Meta+Enter whose Return release fails", PasteMethod::Direct, true, K::CmdEnter, false, true,
       {"Meta+", "Return+", "Meta-"}, "Return-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig;
    rig.windows->front = 2;  // a shell surface: method none does not look
    if (c.method != PasteMethod::None) rig.windows->front = 1;
    rig.settings.paste_method = c.method;
    rig.settings.auto_submit = c.auto_submit;
    rig.settings.auto_submit_key = c.key;
    rig.keys->fail_on = c.fail_on;
    const auto start = rig.timer->now();
    EXPECT_EQ(rig.paste("hi", c.press_enter, c.allow).has_value(), *c.fail_on == '\0');
    auto keys = *rig.key_log;
    // Direct typing logs the text as its first event. It is taken off so that what remains can be
    // compared with the submit keys alone.
    if (c.method == PasteMethod::Direct) {
      ASSERT_FALSE(keys.empty());
      EXPECT_EQ(keys.front(), "type:hi");
      keys.erase(keys.begin());
    }
    EXPECT_EQ(keys, c.keys);
    // Typing takes no fake time, so the clock shows just the pause before the submit keys, and no
    // pause at all when there are none. A submit that fails part-way has had its pause too.
    EXPECT_EQ(rig.timer->now() - start, c.keys.empty() ? Duration(0ms) : Duration(kSubmitPause));
  }
}

// Every pause of a paste is a loop timer, in the order and with the lengths
// of a blocking paste; a paste asked for meanwhile starts once the guard of
// the one before is over.
// The text is in the target once the keystroke is over: `inserted` comes
// then, before the guard and the submit key end the paste.
TEST(PasteEntry, PastesRunOneAfterAnotherWithTheirPausesOnTheLoop) {
  EntryRig rig;
  rig.settings.auto_submit = true;
  rig.entry.clipboard_paste = rig.context;
  const auto start = rig.timer->now();
  std::vector<std::pair<std::string, Duration>> events;
  // Stores the time since the start with each event, so one comparison covers both the order and
  // the pauses.
  const auto note = [&](std::string what) { events.emplace_back(std::move(what), rig.timer->now() - start); };
  rig.keys->on_event = note;
  for (const std::string text : {"one ", "two "}) {
    delivery::paste(
        rig.entry, text, false, true,
        [&, text](Status pasted) {
          EXPECT_TRUE(pasted);
          note("ended " + text);
        },
        [&, text] { note("inserted " + text); });
  }
  EXPECT_TRUE(events.empty());  // nothing waited inline
  // The first paste writes its text at once. The second must not write yet: it would replace "one
  // " before the first keystroke has delivered it.
  EXPECT_EQ(rig.clipboard->writes, std::vector<std::string>{"one "});
  while (rig.timer->run_next()) {
  }
  // Settle 15 ms, key hold 100 ms, guard 60 ms, submit pause 50 ms.
  const std::vector<std::pair<std::string, Duration>> expected{
      {"Control+", 15ms},  {"V*", 15ms},         {"Control-", 115ms},  {"inserted one ", 115ms},
      {"Return+", 225ms},  {"Return-", 225ms},   {"ended one ", 225ms}, {"Control+", 240ms},
      {"V*", 240ms},       {"Control-", 340ms},  {"inserted two ", 340ms}, {"Return+", 450ms},
      {"Return-", 450ms},  {"ended two ", 450ms}};
  // One paste takes 15 + 100 + 60 + 50 = 225 ms, and the second starts when the first ends, so its
  // times are the first's plus 225: 240, 340 and 450.
  EXPECT_EQ(events, expected);
  EXPECT_EQ(rig.clipboard->writes, (std::vector<std::string>{"one ", "two "}));
}

// The paste keystroke and typed text wait until the user's keys are up (the
// stop tap's Ctrl and Super), at most a second; a wait for the user is no
// stall, so the restore is armed all the same. The clipboard's keystroke
// comes after the 15 ms settle, where its wait begins.
TEST(PasteEntry, TheKeysWaitUntilTheUsersKeysAreUp) {
  struct Case {
    PasteMethod method;
    std::optional<Millis> up_at;  // from the paste's start; never: none
    Millis first_key_at;
    const char* note;  // in the log line
  };
  // With keys up at 120 ms, the clipboard paste settles for 15 ms and then waits 105. If they
  // never come up, it sends at 15 + 1000 = 1015 ms. Direct typing has no settle, so its wait
  // counts from the start: 150 ms, or the full 1000.
  for (const auto& c : std::vector<Case>{
           {PasteMethod::CtrlV, 0ms, 15ms, "keys up 0.0ms,"},
           {PasteMethod::CtrlV, 120ms, 120ms, "keys up 105.0ms,"},
           {PasteMethod::CtrlV, std::nullopt, 1015ms, "keys still held after 1000ms (Control_L+Super_L), sent anyway"},
           {PasteMethod::Direct, 150ms, 150ms, "Typing waited 150.0ms for the held keys to come up"},
           {PasteMethod::Direct, std::nullopt, 1000ms, "keys still held after 1000ms (Control_L+Super_L)"},
       }) {
    SCOPED_TRACE(::testing::Message() << settings::to_text(c.method) << " " << (c.up_at ? c.up_at->count() : -1));
    parlavo::testing::LogCapture log;
    EntryRig rig;
    rig.settings.paste_method = c.method;
    const auto start = rig.timer->now();
    // Set on `context`, which `paste` hands on again just before it starts.
    rig.context.held_keys = std::make_shared<testing::HeldUntil>(
        rig.timer, c.up_at ? std::optional(start + *c.up_at) : std::nullopt,
        std::vector<std::string>{"Control_L", "Super_L"});
    std::optional<Instant> first_key;
    rig.keys->on_event = [&](const std::string&) {
      // Only the first key event counts here; later ones must not move the measured instant.
      if (!first_key) first_key = rig.timer->now();
    };
    ASSERT_TRUE(rig.paste("hello"));
    ASSERT_TRUE(first_key);
    EXPECT_EQ(*first_key - start, Duration(c.first_key_at));
    // Ctrl+V borrows the clipboard and so leaves one restore job, even after the full wait for
    // held keys. Direct typing has nothing to restore.
    EXPECT_EQ(rig.jobs.size(), c.method == PasteMethod::CtrlV ? 1u : 0u);
    const auto lines = log.messages("parlavo_app_lib::clipboard", spdlog::level::info);
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) { return l.find(c.note) != std::string::npos; }))
        << ::testing::PrintToString(lines);
  }
}

TEST(PasteEntry, TheCopyIsLeftOnTheClipboardAfterAnyMethod) {
  for (auto method : {PasteMethod::Direct, PasteMethod::None, PasteMethod::CtrlV}) {
    EntryRig rig;
    rig.clipboard->copy_from_elsewhere("previous");
    rig.settings.paste_method = method;
    rig.settings.clipboard_handling = settings::ClipboardHandling::CopyToClipboard;
    ASSERT_TRUE(rig.paste("kept"));
    EXPECT_EQ(rig.clipboard->text(), "kept");
    // A restore that comes later leaves it.
    for (const auto& job : rig.jobs) EXPECT_EQ(rig.restore(job), RestoreResult::Withdrawn);
    // Checked a second time because a restore that still went through would have brought
    // "previous" back.
    EXPECT_EQ(rig.clipboard->text(), "kept");
  }
}

TEST(PasteEntry, WithoutTheKeySimulatorStateEveryMethodFails) {
  for (auto method : {PasteMethod::CtrlV, PasteMethod::None, PasteMethod::ExternalScript}) {
    EntryRig rig;
    // The state is checked before the method is looked at: None and ExternalScript fail with the
    // same message, and the script's unset path is not what gets reported.
    rig.entry.input = nullptr;
    rig.settings.paste_method = method;
    auto result = rig.paste("hello");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the key simulator's state is not initialised");
  }
}

class ExternalScript : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const auto path = (dir.path() / name).string();
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  parlavo::testing::TempDir dir{"delivery-script"};
};

TEST_F(ExternalScript, ItsOutcomeBecomesThePastesWithoutItsOutput) {
  const auto failing = script("fails", "echo \"got $1\"; echo oops >&2; exit 2");
  // Succeeds only if the text arrives unchanged as a single argument. Quotes, the semicolon and
  // $(...) would show up here if a shell had interpreted the dictation on the way.
  const auto receiving = script("receives", "test \"$1\" = 'a \"quoted\" text; $(not run)' && test \"$#\" = 1");
  struct Case {
    std::optional<std::string> path;
    std::string error;  // empty: success
  };
  // The byte counts follow from the failing script: "got " is 4 bytes, the text 27 and the newline
  // 1, which makes 32 on stdout; "oops" and its newline make 5 on stderr. The message gives the
  // sizes alone, so the dictation does not leak into an error.
  const std::vector<Case> cases{
      {receiving, ""},
      {std::nullopt, "External script path is not configured"},
      {"", "External script path is not configured"},
      {failing, "External script '" + failing +
                    "' failed with exit code 2 (5 bytes on stderr, 32 bytes on stdout — not quoted here, because the "
                    "script's input is the dictation; run the script by hand to see its output)"},
      {dir.path().string() + "/missing",
       "Failed to execute external script '" + dir.path().string() + "/missing': No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("<unset>"));
    EntryRig rig;
    rig.settings.paste_method = PasteMethod::ExternalScript;
    rig.settings.external_script_path = c.path;
    auto result = rig.paste("a \"quoted\" text; $(not run)");
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST_F(ExternalScript, AScriptBeyondItsTimeLimitIsStopped) {
  // `exec` replaces the shell with sleep, so the process that is started is the one that has to be
  // stopped and no child is left running.
  const auto slow = script("slow", "exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto run = run_external_script(slow, "text", 300ms);
  // Running out of time is an outcome and not an error: the call succeeds and `timed_out` tells
  // the caller.
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->timed_out);
  // This test runs on the real clock. Ten seconds leave a slow machine plenty of room above the
  // 300 ms limit, yet lie well below the 30 s sleep, so waiting for the script to finish would
  // fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace parlavo::delivery
