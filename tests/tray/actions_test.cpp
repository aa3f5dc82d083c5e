// The tray menu's actions over a real settings store and a real history.db.

#include <gtest/gtest.h>

#include "managers/history/history_manager.hpp"
#include "managers/history/schema.hpp"
#include "managers/history/sqlite.hpp"
#include "support.hpp"
#include "tray/menu.hpp"
#include "tray/tray_actions.hpp"

namespace parlavo::tray::testing {
namespace {

// One dictation to store: an empty `cleaned` stands for a row without post-processed text, which
// differs from a blank one.
struct Row {
  std::string raw;
  std::optional<std::string> cleaned;
  bool reverted = false;
};

// The members are initialised in the order they are declared, and each uses earlier ones: the
// store needs the directory, the menu needs the store, the neighbours and the icon, and the
// actions need the menu. Reordering them would hand over objects that do not exist yet.
class ActionsTest : public ::testing::Test {
 protected:
  TempDir dir{"tray-actions"};
  std::shared_ptr<settings::SettingsStore> store = make_store(dir.path());
  std::shared_ptr<TrayShared> shared = std::make_shared<TrayShared>();
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<RecordingIcon> icon = std::make_shared<RecordingIcon>();
  std::shared_ptr<TrayMenu> menu = std::make_shared<TrayMenu>(shared, store, neighbours, icon);
  std::unique_ptr<TrayActions> actions = std::make_unique<TrayActions>(TrayActionsConfig{
      store, neighbours, menu, dir.path() / "history.db", "https://help.example"});

  // Runs the migrations before inserting, so it works on a file that does not exist yet. With no
  // rows it still leaves a database with the schema and an empty table, which the case without
  // history relies on. Stamps start at 1000 and rise by one, so the last row given is the newest.
  void add_rows(const std::vector<Row>& rows) {
    auto db = history::sql::Connection::open(dir.path() / "history.db", history::kBusyTimeout);
    ASSERT_TRUE(db);
    ASSERT_TRUE(history::run_migrations(*db));
    int stamp = 1000;
    for (const auto& row : rows) {
      auto insert = db->prepare(
          "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, post_processed_text, "
          "polish_reverted) VALUES (?1, ?2, 't', ?3, ?4, ?5)");
      ASSERT_TRUE(insert);
      // The stamp serves both the file name and the time, so it is raised only after these binds:
      // the first row becomes f1000 at 1000, the second f1001 at 1001.
      insert->bind(1, "f" + std::to_string(stamp)).bind(2, stamp).bind(3, row.raw).bind(4, row.cleaned);
      ++stamp;
      insert->bind(5, row.reverted);
      ASSERT_TRUE(insert->run());
    }
  }
};

TEST_F(ActionsTest, MicrophoneSwitchPutsTheClickedEntryFirst) {
  struct Case {
    std::vector<std::string> before;
    std::string clicked;
    std::vector<std::string> after;
  };
  // The word default is matched in any case and written back in lower case, while other names must
  // match exactly: clicking A leaves a separate a in place. A clicked entry that is not in the
  // list is put in front, as with Default in the last case, and repeated other entries stay as
  // they are.
  const std::vector<Case> cases{
      {{"A", "default", "B"}, "B", {"B", "A", "default"}},
      {{"A", "DEFAULT"}, "default", {"default", "A"}},
      {{"a", "A"}, "A", {"A", "a"}},
      {{"A", "B", "A"}, "Default", {"default", "A", "B", "A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(priority_with_first(c.before, c.clicked), c.after) << c.clicked;
  }
  // Through the menu: on a thread of its own, then the menu and the windows hear of it.
  change(*store, [](settings::AppSettings& s) { s.microphone_priority = {"A", "default", "B"}; });
  actions->on_tray_menu_event("microphone_select:B");
  // The list is read only after this event, since the switch may still be under way when the call
  // above returns.
  ASSERT_TRUE(neighbours->wait_for("settings-changed"));
  EXPECT_EQ(neighbours->applied, (std::vector<std::vector<std::string>>{{"B", "A", "default"}}));
}

// The newest row with a raw text is chosen first, and only then the text within it. The cleaned
// text wins unless it is blank or the row was reverted; otherwise the raw text is copied with its
// outer spaces kept. A raw text of spaces alone still counts as the newest row, so it ends in a
// warning instead of falling back to an older one.
TEST_F(ActionsTest, CopyLastTranscriptPicksTheTextToCopy) {
  struct Case {
    std::vector<Row> rows;
    std::optional<std::string> copied;  // none: nothing copied
    std::string log;
  };
  const std::vector<Case> cases{
      {{{"older", "Older."}, {"raw text", "Cleaned text."}}, "Cleaned text.", ""},
      {{{"raw text", "Cleaned text.", true}}, "raw text", ""},
      {{{"raw text", "   "}}, "raw text", ""},
      {{{" raw with spaces ", std::nullopt}}, " raw with spaces ", ""},
      // An empty raw text is no completed dictation: the one before it counts.
      {{{"earlier", std::nullopt}, {"", "ignored"}}, "earlier", ""},
      {{{" ", std::nullopt}}, std::nullopt, "Last completed transcription is empty; skipping tray copy."},
      {{}, std::nullopt, "No completed transcription history entries available for tray copy."},
  };
  for (const auto& c : cases) {
    // Each case starts from a new file, because add_rows begins again at stamp 1000 and rows left
    // from the case before would mix with its own. The same actions object is used throughout, so
    // it has to cope with the file being replaced.
    std::filesystem::remove(dir.path() / "history.db");
    add_rows(c.rows);
    neighbours->clipboard.clear();
    // Created inside the loop, so a warning from one case is not counted in the next.
    settings::testing::LogCapture log("parlavo_app_lib::tray");
    actions->on_tray_menu_event("copy_last_transcript");
    if (c.copied) {
      EXPECT_EQ(neighbours->clipboard, std::vector<std::string>{*c.copied});
    } else {
      EXPECT_TRUE(neighbours->clipboard.empty());
      EXPECT_EQ(log.warnings(), std::vector<std::string>{c.log});
    }
  }
}

// Three clicks on the same entry: refused without a local model, accepted with one, and ignored
// once local is already chosen.
TEST_F(ActionsTest, LocalRecognitionWithoutAModelRaisesTheCardAndStaysHosted) {
  change(*store, [](settings::AppSettings& s) { s.recognition_mode = settings::RecognitionMode::Hosted; });
  actions->on_tray_menu_event("recognition_select:local");
  EXPECT_EQ(store->get_settings().recognition_mode, settings::RecognitionMode::Hosted);
  ASSERT_EQ(neighbours->notices.size(), 1u);
  EXPECT_EQ(neighbours->notices[0], (NoticeRequest{"warning", "notice.recognitionNeedsTierTitle",
                                                   "notice.recognitionNeedsTier", {}, "open_recognition",
                                                   "notice.openRecognition"}));
  // The shape marks the chosen entry with a star, so the rebuilt menu must still show hosted after
  // the refusal.
  EXPECT_TRUE(menu_shape(menu->update_tray_menu()).find("recognition_select:hosted*") != std::string::npos);
  EXPECT_EQ(std::ranges::count(neighbours->calls(), "settings-changed"), 0);

  neighbours->local_model = true;
  actions->on_tray_menu_event("recognition_select:local");
  EXPECT_EQ(store->get_settings().recognition_mode, settings::RecognitionMode::Local);
  // Here the menu is read from the icon without asking for a rebuild, which shows that an accepted
  // switch renews it by itself.
  EXPECT_TRUE(menu_shape(icon->menu).find("recognition_select:local*") != std::string::npos);

  // Already local: nothing at all, not even a card.
  neighbours->local_model = false;
  actions->on_tray_menu_event("recognition_select:local");
  EXPECT_EQ(neighbours->notices.size(), 1u);
  // The single event belongs to the accepted switch; neither the refused click nor the repeated
  // one adds another.
  EXPECT_EQ(std::ranges::count(neighbours->calls(), "settings-changed"), 1);
}

TEST_F(ActionsTest, UnknownRecognitionModeOnlyWarns) {
  settings::testing::LogCapture log("parlavo_app_lib");
  actions->on_tray_menu_event("recognition_select:cloud");
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Unknown recognition mode 'cloud' from the tray menu."});
  EXPECT_TRUE(neighbours->calls().empty());
}

TEST_F(ActionsTest, SameLanguageWritesNothing) {
  change(*store, [](settings::AppSettings& s) { s.selected_language = "de"; });
  // Puts the preparing change on the disk before the writes are counted, so that it cannot be
  // mistaken for a write made by the click.
  ASSERT_TRUE(store->flush());
  const auto writes = store->file_writes();
  actions->on_tray_menu_event("language_select:de");
  EXPECT_EQ(store->file_writes(), writes);
  EXPECT_TRUE(neighbours->calls().empty());

  actions->on_tray_menu_event("language_select:en");
  EXPECT_EQ(store->get_settings().selected_language, "en");
  EXPECT_EQ(neighbours->calls(), std::vector<std::string>{"settings-changed"});
  // The index relies on the language submenu being the fifth entry of the idle menu; a new entry
  // above it shifts this number.
  EXPECT_EQ(menu_shape(icon->menu[4].items), "language_select:auto,language_select:de,language_select:en*");
}

TEST_F(ActionsTest, HelpLanguage) {
  struct Case {
    std::string app_language, url;
  };
  // Only the language part counts, in any case: de-CH and DE both lead to the German page. A
  // language without a page of its own, such as fr, gets the English one.
  for (const auto& c : std::vector<Case>{{"de-CH", "https://help.example/de/"},
                                         {"DE", "https://help.example/de/"},
                                         {"fr", "https://help.example/en/"},
                                         {"en", "https://help.example/en/"}}) {
    change(*store, [&](settings::AppSettings& s) { s.app_language = c.app_language; });
    actions->on_tray_menu_event("help");
    // Calls pile up over the cases, so only the last one belongs to this click.
    EXPECT_EQ(neighbours->calls().back(), "open:" + c.url) << c.app_language;
  }
}

TEST_F(ActionsTest, PlainItemsDispatch) {
  // Seven clicks give six calls. Support makes two, showing the window and then sending it the
  // event, while open, cancel, check_for_updates and quit make one each. The unknown id and the
  // submenu's own id make none.
  for (const auto* id : {"open", "support", "cancel", "check_for_updates", "quit", "unknown", "microphone_submenu"}) {
    actions->on_tray_menu_event(id);
  }
  EXPECT_EQ(neighbours->calls(),
            (std::vector<std::string>{"show", "show", "main:open-support", "cancel", "check:user", "exit:0"}));
}

}  // namespace
}  // namespace parlavo::tray::testing
