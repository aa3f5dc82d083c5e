// The tray menu's shapes, check marks, labels and tooltip, built from real
// settings through update_tray_menu.

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/json.hpp"
#include "support.hpp"
#include "tray/labels.hpp"
#include "tray/menu.hpp"
#include "tray/tray_menu.hpp"

namespace parlavo::tray::testing {
namespace {

// A star marks a checked item, "-" a separator, and brackets hold the items of a submenu; the
// order of the entries is compared too. The stars are those of a fresh settings store. Counted
// from 0, the microphone, language and recognition submenus stand at 3, 4 and 5, which is where
// the other tests index them.
const std::string kFullShape =
    "open,copy_last_transcript,-,microphone_submenu[microphone_select:default*],"
    "language_submenu[language_select:auto*,language_select:de,language_select:en],"
    "recognition_submenu[recognition_select:local*,recognition_select:hosted],-,help,support,-,check_for_updates,quit";

class MenuTest : public ::testing::Test {
 protected:
  // Declared first because the store is made on its path; members are destroyed in reverse order,
  // so the folder object outlives the store and the menu.
  TempDir dir{"tray-menu"};
  std::shared_ptr<settings::SettingsStore> store = make_store(dir.path());
  std::shared_ptr<TrayShared> shared = std::make_shared<TrayShared>();
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<RecordingIcon> icon = std::make_shared<RecordingIcon>();
  // The menu holds the same objects as the fixture, so a test changes a double or the shared state
  // and the next update takes it in.
  TrayMenu menu{shared, store, neighbours, icon};

  std::string shape() { return menu_shape(menu.update_tray_menu()); }
};

// The row with gate 2 while recording decides the order: both short shapes could apply, and the
// one without "cancel" must win. With gate 1 the state decides, and an idle tray has the same full
// shape for gate 0 and gate 1.
TEST_F(MenuTest, GateGoesBeforeTheBusyShape) {
  struct Case {
    int gate;
    TrayIconState state;
    std::string expected;
  };
  const std::vector<Case> cases{
      {2, TrayIconState::Recording, "open,help,-,quit"},
      {2, TrayIconState::Idle, "open,help,-,quit"},
      {1, TrayIconState::Recording, "cancel,-,open,copy_last_transcript,-,quit"},
      {1, TrayIconState::Transcribing, "cancel,-,open,copy_last_transcript,-,quit"},
      {0, TrayIconState::Idle, kFullShape},
      {1, TrayIconState::Idle, kFullShape},
  };
  for (const auto& c : cases) {
    // One menu object serves all the rows, so a shape left over from the row before would show up
    // as a mismatch.
    neighbours->gate = c.gate;
    shared->state.set(c.state);
    EXPECT_EQ(shape(), c.expected) << "gate " << c.gate << " state " << name(c.state);
    EXPECT_EQ(menu_shape(icon->menu), c.expected) << "the built menu is the one set on the icon";
  }
}

TEST_F(MenuTest, MicrophoneChecks) {
  struct Case {
    std::vector<std::string> priority;
    std::vector<std::string> devices;
    std::optional<std::string> in_use;
    std::string expected;
  };
  // In the second row "USB Mic" is not among the listed devices, so the star goes to "Mic B", the
  // device in use. In the third row the listed "mic b" differs from "Mic B" in case, so no item is
  // starred at all, not even the default one. In the last row an empty priority list counts as the
  // system default.
  const std::vector<Case> cases{
      // "Default" in any case checks the system default, even with the default device listed.
      {{"Default"}, {"Mic A", "Mic B"}, "Mic A",
       "microphone_select:default*,-,microphone_select:Mic A,microphone_select:Mic B"},
      // An unplugged USB microphone: the device recording would use carries the check.
      {{"USB Mic"}, {"Mic A", "Mic B"}, "Mic B",
       "microphone_select:default,-,microphone_select:Mic A,microphone_select:Mic B*"},
      // Names compare byte for byte.
      {{"USB Mic"}, {"mic b"}, "Mic B", "microphone_select:default,-,microphone_select:mic b"},
      // No device: no separator.
      {{}, {}, std::nullopt, "microphone_select:default*"},
  };
  for (const auto& c : cases) {
    change(*store, [&](settings::AppSettings& s) { s.microphone_priority = c.priority; });
    neighbours->devices = c.devices;
    neighbours->in_use = c.in_use;
    const auto items = menu.update_tray_menu();
    // Index 3 is the microphone submenu only in the full shape, so this relies on the double's
    // initial gate of 1 and on a state that no row touches. In "open,help,-,quit" the same index
    // would be the quit item.
    EXPECT_EQ(menu_shape(items[3].items), c.expected);
  }
}

TEST_F(MenuTest, FailedListingWarnsAndKeepsTheDefaultItem) {
  // The capture has to exist before the menu is built, since the warning is logged during the
  // update.
  settings::testing::LogCapture log("parlavo_app_lib::tray");
  neighbours->listing_fails = true;
  const auto items = menu.update_tray_menu();
  EXPECT_EQ(menu_shape(items[3].items), "microphone_select:default*");
  // The part after the colon is the error text returned by the double, so the cause of the failure
  // must reach the log. Comparing the whole list also pins that there is exactly one warning.
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"Could not list the microphones for the tray menu: the sound server is gone"});
}

TEST_F(MenuTest, LanguageAndRecognitionChecks) {
  // "fr" is not one of the languages offered by default, so the menu has to add an entry to have
  // something to check.
  change(*store, [](settings::AppSettings& s) {
    s.selected_language = "fr";
    s.recognition_mode = settings::RecognitionMode::Hosted;
  });
  const auto items = menu.update_tray_menu();
  EXPECT_EQ(menu_shape(items[4].items),
            "language_select:auto,language_select:de,language_select:en,language_select:fr*");
  // The added entry comes after auto, de and en. The labels name only English and German, so its
  // text is the bare code.
  EXPECT_EQ(items[4].items[3].text, "fr");
  EXPECT_EQ(menu_shape(items[5].items), "recognition_select:local,recognition_select:hosted*");
}

// The windows' rule: lower-cased, the exact code, else the part before the
// first "-" or "_"; anything else is English.
TEST_F(MenuTest, LabelLookupByCode) {
  struct Case {
    std::string code, open;
  };
  // "De_de" is lower-cased to "de_de" and cut at the underscore to "de", which gives German. "dex"
  // has no separator, so it is looked up whole and falls back to English: sharing the first two
  // letters is not enough.
  for (const auto& c : std::vector<Case>{{"de", "Parlavo öffnen"},
                                         {"de-AT", "Parlavo öffnen"},
                                         {"de_CH", "Parlavo öffnen"},
                                         {"de-DE", "Parlavo öffnen"},
                                         {"DE", "Parlavo öffnen"},
                                         {"De_de", "Parlavo öffnen"},
                                         {"en-GB", "Open Parlavo"},
                                         {"EN_us", "Open Parlavo"},
                                         {"fr", "Open Parlavo"},
                                         {"dex", "Open Parlavo"},
                                         {"", "Open Parlavo"}}) {
    EXPECT_EQ(tray_i18n::labels_for(c.code).open, c.open) << c.code;
  }
}

// The front end keeps its own copy of the tray's texts; both must agree.
TEST(TrayLabels, MatchTheFrontEndsTraySection) {
  // Member pointers tie each JSON key to its field, so one list serves both languages. A new text
  // needs a row here as well, because the loop walks this list and not the struct.
  const std::vector<std::pair<std::string, std::string TrayLabels::*>> keys{
      {"cancel", &TrayLabels::cancel},
      {"checkForUpdates", &TrayLabels::checkForUpdates},
      {"copyLastTranscript", &TrayLabels::copyLastTranscript},
      {"help", &TrayLabels::help},
      {"language", &TrayLabels::language},
      {"languageAuto", &TrayLabels::languageAuto},
      {"languageEnglish", &TrayLabels::languageEnglish},
      {"languageGerman", &TrayLabels::languageGerman},
      {"learning", &TrayLabels::learning},
      {"microphone", &TrayLabels::microphone},
      {"open", &TrayLabels::open},
      {"quit", &TrayLabels::quit},
      {"recognition", &TrayLabels::recognition},
      {"recognitionHosted", &TrayLabels::recognitionHosted},
      {"recognitionLocal", &TrayLabels::recognitionLocal},
      {"support", &TrayLabels::support},
      {"systemDefaultMicrophone", &TrayLabels::systemDefaultMicrophone},
  };
  for (const auto* language : {"en", "de"}) {
    // A file that cannot be read, or one without a "tray" section, throws and fails the test, so
    // nothing is compared against an empty section.
    std::ifstream in(std::string(PARLAVO_SOURCE_DIR) + "/frontend/locales/" + language + "/translation.json");
    const auto section = nlohmann::json::parse(in).at("tray");
    // Catches a key that exists only in the front end's file, which the loop below would never
    // look up.
    EXPECT_EQ(section.size(), keys.size()) << language;
    const auto labels = tray_i18n::labels_for(language);
    // A key missing from the file reads as an empty text and fails against the label, with the
    // language and key in the message.
    for (const auto& [key, member] : keys) EXPECT_EQ(section.value(key, ""), labels.*member) << language << " " << key;
  }
}

TEST_F(MenuTest, LanguageArgumentWinsOverTheSetting) {
  // With English in the settings, the German text below can only come from the argument.
  change(*store, [](settings::AppSettings& s) { s.app_language = "en"; });
  EXPECT_EQ(menu.update_tray_menu("de").front().text, "Parlavo öffnen");
  // Without an argument the setting decides again, so the "de" of the call before is not
  // remembered.
  EXPECT_EQ(menu.update_tray_menu().front().text, "Open Parlavo");
}

TEST_F(MenuTest, TooltipFollowsTheFieldWatch) {
  change(*store, [](settings::AppSettings& s) { s.app_language = "de"; });
  menu.update_tray_menu();
  EXPECT_EQ(icon->tooltip, "Parlavo");
  // Stands for a running field watch; the second line of the tooltip is shown between started()
  // and ended().
  shared->field_watches.started();
  menu.update_tray_menu();
  EXPECT_EQ(icon->tooltip, "Parlavo\nAchtet auf Korrekturen im Feld, in das du diktiert hast");
  shared->field_watches.ended();
  // Asks for the text directly, with no menu update after ended(), so it is worked out from the
  // current state and not read back from the icon.
  EXPECT_EQ(menu.tray_tooltip(), "Parlavo");
}

}  // namespace
}  // namespace parlavo::tray::testing
