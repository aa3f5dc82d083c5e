// When the user's clipboard comes back after a paste on the real desktop,
// with no field to watch: targets that take the paste late, owners whose
// content cannot be read, clipboard managers that take the dictation over,
// and pages in Chromium with their accessibility tree exported: a large one
// at the first paste after it loaded, a web editor whose paragraphs are
// objects of their own, and one that inserts seconds after the paste; and
// the exclusion list as the user changes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/focused_field.hpp"
#include "tests/delivery/big_page.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/delivery/terminal_targets.hpp"
#include "tests/delivery/x11_clipboard_clients.hpp"
#include "tests/delivery/x11_paste_rig.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::delivery::x11 {
namespace {

using namespace std::chrono_literals;
using settings::PasteMethod;
using test::clipboard_text;

// The rig on the desktop, pasting with Ctrl+V, "previous" on the clipboard.
::testing::AssertionResult open_with_previous(X11PasteRig& rig) {
  if (auto opened = rig.open(); !opened) return ::testing::AssertionFailure() << opened.error().message;
  rig.settings.paste_method = PasteMethod::CtrlV;
  if (test::set_clipboard_text("previous") != 0 || !clipboard_reads("previous")) {
    return ::testing::AssertionFailure() << "the clipboard could not be set";
  }
  return ::testing::AssertionSuccess();
}

// A target that reads the dictation 2 s late and asks again before it
// inserts gets the dictation every time; the user's clipboard comes back
// once it has stopped asking.
TEST(X11PasteRestore, ALateTargetThatAsksAgainGetsTheDictation) {
  PARLAVO_REQUIRE_DESKTOP();
  X11PasteRig rig;
  ASSERT_TRUE(open_with_previous(rig));
  test::LateReader target;
  ASSERT_TRUE(target.focused());

  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  target.start(2s);
  EXPECT_EQ(target.texts(), (std::vector<std::optional<std::string>>{"hello world", "hello world"}));
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  EXPECT_EQ(clipboard_text(), "previous");
  EXPECT_EQ(rig.left_on_clipboard, 0);
}

// A clipboard manager polls the clipboard every 250 ms beside a target that
// takes the keystroke and reads the dictation once: only the target's
// requests count, so the user's clipboard comes back once the target has
// stopped asking (not at the 15 s cap the manager's polls would hold it
// to); where the target never reads, the manager's reads do not stand for
// it: the dictation stays, and the user is told.
TEST(X11PasteRestore, APollingClipboardManagerIsNotTakenForTheTarget) {
  PARLAVO_REQUIRE_DESKTOP();
  struct Case {
    const char* name;
    bool target_reads;
    RestoreResult result;
    const char* reason;  // of the restore's last line
    const char* clipboard_after;
  };
  for (const auto& c : std::vector<Case>{
           {"the target reads once", true, RestoreResult::Restored, "the target stopped asking", "previous"},
           {"the target never reads", false, RestoreResult::DictationKept,
            "no target asked for the dictation within 10 s", "hello world"},
       }) {
    SCOPED_TRACE(c.name);
    parlavo::testing::LogCapture log;
    X11PasteRig rig;
    ASSERT_TRUE(open_with_previous(rig));
    test::LateReader target;
    ASSERT_TRUE(target.focused());
    test::PollingReader manager(250ms);
    ASSERT_TRUE(manager.ready());
    if (c.target_reads) rig.on_restore = [&](const RestoreJob& job) { target.read_at(job.keystroke, {20ms}); };

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(rig.restore_results(), std::vector{c.result});
    const auto lines = log.messages("parlavo_app_lib::paste_restore", c.target_reads ? spdlog::level::info
                                                                                   : spdlog::level::warn);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
    EXPECT_GT(manager.polls(), 10) << "the manager polled all along";
    EXPECT_EQ(clipboard_text(), c.clipboard_after);
    EXPECT_EQ(rig.left_on_clipboard, c.target_reads ? 0 : 1);
    if (c.target_reads) EXPECT_EQ(target.texts(), (std::vector<std::optional<std::string>>{"hello world"}));
  }
}

// The clipboard was held by an owner whose content cannot be read: the
// paste arrives, and the clipboard is not emptied afterwards (the
// dictation stays) although nothing could be saved.
TEST(X11PasteRestore, AClipboardThatCannotBeReadIsNotEmptiedAfterThePaste) {
  PARLAVO_REQUIRE_DESKTOP();
  using Kind = test::BadOwner::Kind;
  for (const auto kind : {Kind::ShowsNoForms, Kind::NeverAnswers}) {
    SCOPED_TRACE(kind == Kind::ShowsNoForms ? "an owner that shows no forms" : "an owner that never answers");
    X11PasteRig rig;
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = PasteMethod::CtrlV;
    auto app = test::FieldApp::start({});
    ASSERT_TRUE(app) << app.error().message;
    test::BadOwner owner(kind);
    ASSERT_TRUE(owner.owns());
    // What the paste's save meets: a failed read, not an empty clipboard.
    if (kind == Kind::ShowsNoForms) {
      auto text = rig.clipboard->read_text();
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, std::nullopt);
      EXPECT_FALSE(rig.clipboard->read_image());
    } else {
      EXPECT_FALSE(rig.clipboard->read_text());
    }

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    auto arrived = (*app)->wait_for_text("hello world");
    EXPECT_TRUE(arrived) << arrived.error().message;
    // An owner that never answers holds the paste past its time limit, so
    // no restore is armed at all; either way nothing is cleared.
    for (auto result : rig.restore_results()) EXPECT_EQ(result, RestoreResult::DictationKept);
    EXPECT_EQ(clipboard_text(), "hello world");
  }
}

// Chromium on a page of 5,010 elements with accessibility on, the field
// looked at through the accessibility bus before the keystroke as the
// program does, takes its first paste late and asks for the clipboard again
// before it inserts: the first dictation after the load arrives, and the old
// clipboard is not pasted.
TEST(X11PasteRestore, TheFirstPasteIntoALargeAccessiblePageInChromiumArrives) {
  PARLAVO_REQUIRE_DESKTOP();
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    testing::TempDir dir("parlavo-chromium-page");
    auto page = test::BigPage::open_chromium(dir.path(), 5'010);
    ASSERT_TRUE(page) << "Chromium did not show the page";
    parlavo::testing::LogCapture log;
    X11PasteRig rig(std::make_shared<fields::AccessibleFieldProbe>(test::bus_fields()));
    ASSERT_TRUE(open_with_previous(rig));

    auto pasted = rig.paste("hello world");
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(page->wait_for_field("hello world", 60s), std::nullopt) << "the window's title";
    EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
    EXPECT_EQ(clipboard_text(), "previous") << ::testing::PrintToString(log.messages(
        "parlavo_app_lib::paste_restore", spdlog::level::debug));
    // Nothing came after the restore: the field holds the dictation alone.
    EXPECT_EQ(page->wait_for_field("hello world", 1s), std::nullopt) << "the window's title";
  }
}

// A web editor in Chromium holds each paragraph as an object of its own,
// and its field's own text is one placeholder character per paragraph: the
// field reads as its paragraphs, one per line, the dictation pasted into the
// last one shows there, and the user's clipboard comes back as soon as it
// does. A page whose document itself holds the focus, around 5,010 buttons,
// reads as nothing (no field to watch), not as the text of every button.
TEST(X11PasteRestore, AWebEditorsParagraphsAreItsFieldAndShowThePaste) {
  PARLAVO_REQUIRE_DESKTOP();
  auto fields = test::bus_fields();
  // The focused element once its own text is `own` (the page's focus
  // reaches the bus a moment after the page is shown).
  const auto focused_with = [&](const std::string& own) -> std::unique_ptr<platform::AccessibleElement> {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto field = fields::probe_focused_field(*fields, {})) {
        if (field->text(100) == own) return field;
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  };
  const std::string kPlaceholder = "\xEF\xBF\xBC";  // U+FFFC, an embedded object
  {
    SCOPED_TRACE("a page whose document holds the focus");
    testing::TempDir dir("parlavo-chromium-document");
    std::string buttons;
    for (int i = 0; i < 5'010; ++i) buttons += "<button>b" + std::to_string(i) + "</button>";
    auto page = test::BigPage::open_chromium_page(dir.path(), buttons, "const shown = () => '';");
    ASSERT_TRUE(page) << "Chromium did not show the page";
    auto document = focused_with(kPlaceholder);
    ASSERT_TRUE(document) << "the document never held the focus";
    EXPECT_EQ(fields::read_field_text(*document), std::nullopt);
  }
  SCOPED_TRACE("a web editor");
  testing::TempDir dir("parlavo-chromium-editor");
  auto page = test::BigPage::open_chromium_page(
      dir.path(), "<div id=e contenteditable=true><p>one</p><p>two</p></div>",
      "const e = document.getElementById('e');"
      "const shown = () => Array.from(e.children, (p) => p.textContent).join('|');"
      "e.addEventListener('input', () => { document.title = 'field:' + shown(); });"
      "e.focus(); getSelection().collapse(e.lastChild, 1);");
  ASSERT_TRUE(page) << "Chromium did not show the page";
  auto editor = focused_with(kPlaceholder + kPlaceholder);
  ASSERT_TRUE(editor) << "the editor never held the focus";
  EXPECT_EQ(fields::read_field_text(*editor), "one\ntwo");

  parlavo::testing::LogCapture log;
  X11PasteRig rig(std::make_shared<fields::AccessibleFieldProbe>(fields));
  ASSERT_TRUE(open_with_previous(rig));
  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(page->wait_for_field("one|twohello world", 60s), std::nullopt) << "the window's title";
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  const auto lines = log.messages("parlavo_app_lib::paste_restore", spdlog::level::info);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("the field shows the dictation"), std::string::npos) << lines.back();
  EXPECT_EQ(clipboard_text(), "previous");
  EXPECT_EQ(fields::read_field_text(*editor), "one\ntwohello world");
}

// A busy page takes the paste's text at once and inserts it 4 s later (a
// large page does), while the browser's processes read the clipboard at once
// and again later: the field is watched past its 2 s, the user's clipboard
// comes back once the field shows the dictation, and the field holds the
// dictation alone.
TEST(X11PasteRestore, APageThatInsertsFourSecondsLateGetsTheDictationAndTheUserTheirClipboard) {
  PARLAVO_REQUIRE_DESKTOP();
  testing::TempDir dir("parlavo-chromium-slow");
  auto page = test::BigPage::open_chromium(dir.path(), 10, 4s, "note: ");
  ASSERT_TRUE(page) << "Chromium did not show the page";
  parlavo::testing::LogCapture log;
  X11PasteRig rig(std::make_shared<fields::AccessibleFieldProbe>(test::bus_fields()));
  ASSERT_TRUE(open_with_previous(rig));
  test::LateReader reader(false);
  ASSERT_TRUE(reader.ready());
  rig.on_restore = [&](const RestoreJob& job) { reader.read_at(job.keystroke, {9ms, 4500ms}); };

  auto pasted = rig.paste("hello world");
  ASSERT_TRUE(pasted) << pasted.error().message;
  EXPECT_EQ(page->wait_for_field("note: hello world", 60s), std::nullopt) << "the window's title";
  EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
  const auto lines = log.messages("parlavo_app_lib::paste_restore", spdlog::level::info);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("the field shows the dictation"), std::string::npos) << lines.back();
  EXPECT_EQ(clipboard_text(), "previous");
  EXPECT_EQ(rig.left_on_clipboard, 0);
  const auto texts = reader.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "hello world");
  EXPECT_EQ(page->wait_for_field("note: hello world", 1s), std::nullopt) << "the window's title";
}

// A clipboard manager that takes every copy over with a copy of its own,
// trimmed or as it stands, into a target whose field is not read: the
// manager's copy moments after the paste is not the user's, so the user's
// clipboard comes back (the manager then copies that as well); the dictated
// words copied by the user 2 s after the paste stay, trimmed or exactly as
// pasted, also beside a manager that re-owns every copy at once.
TEST(X11PasteRestore, AClipboardManagersCopyGivesWayButTheUsersOwnCopyStays) {
  PARLAVO_REQUIRE_DESKTOP();
  struct Case {
    const char* name;
    std::optional<Millis> manager_after;  // the manager copies this long after each copy
    bool trims;
    const char* user_copies_at_2s;  // null: the user copies nothing
    RestoreResult result;
    const char* clipboard_after;
  };
  for (const auto& c : std::vector<Case>{
           {"a manager that looks a moment after each copy", 300ms, true, nullptr, RestoreResult::Restored, "previous"},
           {"a manager that copies at once", 0ms, true, nullptr, RestoreResult::Restored, "previous"},
           {"a manager that re-owns every copy as it stands", 300ms, false, nullptr, RestoreResult::Restored,
            "previous"},
           {"a manager that re-owns every copy at once as it stands", 0ms, false, nullptr, RestoreResult::Restored,
            "previous"},
           {"the user copies the dictated words 2 s later", std::nullopt, false, "hello world",
            RestoreResult::ClipboardChanged, "hello world"},
           {"the user copies exactly what was pasted 2 s later beside a manager that re-owns at once", 0ms, false,
            "hello world ", RestoreResult::ClipboardChanged, "hello world "},
       }) {
    SCOPED_TRACE(c.name);
    X11PasteRig rig;
    ASSERT_TRUE(rig.open());
    rig.settings.paste_method = PasteMethod::CtrlV;
    auto app = test::FieldApp::start({});
    ASSERT_TRUE(app) << app.error().message;
    std::optional<test::ReowningManager> manager;
    if (c.manager_after) {
      manager.emplace(*c.manager_after, c.trims);
      ASSERT_TRUE(manager->ready());
    }
    ASSERT_EQ(test::set_clipboard_text("previous"), 0);
    ASSERT_TRUE(clipboard_reads("previous"));
    Instant keystroke;
    rig.on_restore = [&](const RestoreJob& job) { keystroke = job.keystroke; };

    auto pasted = rig.paste("hello world ");
    ASSERT_TRUE(pasted) << pasted.error().message;
    // A manager that took the clipboard over before the target read it
    // served the target its trimmed copy.
    if (auto arrived = (*app)->wait_for_text("hello world "); !arrived) {
      EXPECT_TRUE(manager && (*app)->last_text() == "hello world") << arrived.error().message;
    }
    if (c.user_copies_at_2s) {
      // The user's own time: they read what arrived, select it and copy it.
      std::this_thread::sleep_until(keystroke + 2s);
      ASSERT_EQ(test::set_clipboard_text(c.user_copies_at_2s), 0);
    }
    EXPECT_EQ(rig.restore_results(), std::vector{c.result});
    if (manager) {
      // The manager's last copy is of the user's clipboard put back.
      ASSERT_TRUE(clipboard_reads(c.clipboard_after));
      const auto copies = manager->copies();
      const auto dictation = c.trims ? "hello world" : "hello world ";
      EXPECT_NE(std::ranges::find(copies, dictation), copies.end()) << ::testing::PrintToString(copies);
    }
    EXPECT_EQ(clipboard_text(), c.clipboard_after);
  }
}

// A clipboard manager that takes every write over (CopyQ with an automatic
// command that copies each new clipboard, or a manager that trims it) does
// so a few tens of milliseconds after the write, and Chromium drops a paste
// whose clipboard changes hands while it reads it; once dropped, the
// dictation stays on the clipboard and the next paste saves it as the
// user's, so the previous dictation came back after each one. The keystroke
// waits for the manager's takeover: every dictation arrives, and the user's
// clipboard comes back after each.
TEST(X11PasteRestore, PastesIntoChromiumBesideAManagerThatTakesEveryWriteOverArrive) {
  PARLAVO_REQUIRE_DESKTOP();
  testing::TempDir dir("parlavo-chromium-managed");
  auto page = test::BigPage::open_chromium(dir.path(), 1);
  ASSERT_TRUE(page) << "Chromium did not show the page";
  X11PasteRig rig(std::make_shared<fields::AccessibleFieldProbe>(test::bus_fields()));
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::CtrlV;
  std::string expected;
  int dictation = 0;
  const auto paste_all = [&](int pastes) {
    // The manager takes the copy over at once: the clipboard serves it.
    ASSERT_EQ(test::run_tool_output({"xclip", "-selection", "clipboard", "-i"}, "previous", false).exit_code, 0);
    ASSERT_TRUE(clipboard_reads("previous"));
    for (int i = 1; i <= pastes; ++i) {
      // The page's title drops white space at the end.
      const std::string text = "dictation" + std::to_string(++dictation) + ".";
      SCOPED_TRACE(text);
      auto pasted = rig.paste(text);
      ASSERT_TRUE(pasted) << pasted.error().message;
      expected += text;
      ASSERT_EQ(page->wait_for_field(expected, 10s), std::nullopt) << "the window's title";
      EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
      ASSERT_EQ(clipboard_text(), "previous");
    }
  };
  {
    SCOPED_TRACE("CopyQ copying each new clipboard");
    const auto home = dir.path() / "copyq";
    const std::vector<std::string> env{"env", "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_RUNTIME_DIR=" + dir.path().string()};
    const auto copyq = [&](std::vector<std::string> args) {
      args.insert(args.begin(), env.begin(), env.end());
      return args;
    };
    test::BackgroundProgram server(copyq({"copyq"}));
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(test::wait_until([&] { return test::run_tool(copyq({"copyq", "eval", "1"})) == 0; }))
        << "CopyQ never answered";
    ASSERT_EQ(test::run_tool(copyq({"copyq", "eval",
                                    "setCommands([{name: 'copy', automatic: true, input: 'text/plain', "
                                    "cmd: 'copyq: copy(input())'}])"})),
              0);
    // CopyQ watches the clipboard a moment after it answers: a copy it took
    // over offers CopyQ's own form. It passes over a copy of what it saw
    // last, so each one is new.
    const auto copyq_owns = [] {
      const auto forms = test::run_tool_output({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}).out;
      return forms.find("application/x-copyq-owner") != std::string::npos;
    };
    int copies = 0;
    ASSERT_TRUE(test::wait_until([&] {
      const auto copy = "a copy for CopyQ " + std::to_string(++copies);
      (void)test::run_tool_output({"xclip", "-selection", "clipboard", "-i"}, copy, false);
      return test::wait_until(copyq_owns, 2s);
    })) << "CopyQ never took a copy over";
    paste_all(5);
    (void)test::run_tool(copyq({"copyq", "exit"}));
  }
  SCOPED_TRACE("a manager that trims each copy 20 to 60 ms after it");
  test::ReowningManager manager(20ms, true, 40ms);
  ASSERT_TRUE(manager.ready());
  paste_all(20);
}

// The user adds the target to the exclusion list while the program runs:
// the next paste no longer reads its field (the restore follows the target's
// requests instead), and taking it off makes the next paste read it again.
TEST(X11PasteRestore, AChangeOfTheExclusionListHoldsFromTheNextPaste) {
  PARLAVO_REQUIRE_DESKTOP();
  struct ProbeCount final : FieldProbe {
    explicit ProbeCount(std::shared_ptr<FieldProbe> inner) : inner(std::move(inner)) {}
    std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) override {
      auto field = inner->probe_focused_field(exclusions);
      (field ? found : refused)++;
      return field;
    }
    std::shared_ptr<FieldProbe> inner;
    std::atomic<int> found{0}, refused{0};
  };
  auto probe = std::make_shared<ProbeCount>(std::make_shared<fields::AccessibleFieldProbe>(test::bus_fields()));
  X11PasteRig rig(probe);
  ASSERT_TRUE(rig.open());
  rig.settings.paste_method = PasteMethod::CtrlV;
  auto app = test::FieldApp::start({});
  ASSERT_TRUE(app) << app.error().message;
  const auto program = std::filesystem::path(test::FieldApp::executable_path()).filename().string();
  std::string expected;
  for (const auto& [excluded, found, refused] : std::vector<std::tuple<bool, int, int>>{
           {false, 1, 0}, {true, 1, 1}, {false, 2, 1}}) {
    SCOPED_TRACE(excluded ? "on the list" : "off the list");
    rig.exclude(excluded ? std::vector<std::string>{" " + program + " "} : std::vector<std::string>{});
    ASSERT_EQ(test::set_clipboard_text("previous"), 0);
    ASSERT_TRUE(clipboard_reads("previous"));
    auto pasted = rig.paste("hi ");
    ASSERT_TRUE(pasted) << pasted.error().message;
    expected += "hi ";
    auto arrived = (*app)->wait_for_text(expected);
    EXPECT_TRUE(arrived) << arrived.error().message;
    EXPECT_EQ(rig.restore_results(), std::vector{RestoreResult::Restored});
    EXPECT_EQ(probe->found, found);
    EXPECT_EQ(probe->refused, refused);
    EXPECT_EQ(clipboard_text(), "previous");
  }
}

}  // namespace
}  // namespace parlavo::delivery::x11

