// The real front end in the real windows: the embedded pages of the program
// in GTK windows with WebKitGTK under an X server, on the real dispatcher and
// settings store. Each page loads under its policy with no console error; the
// overlay and the notice card draw at their window sizes; screenshots of the
// three windows go to the artifacts folder. The application frame: the
// key caps of the home page, its dialogs one at a time, and the sidebar's
// foot at the window's smallest size in both languages.

#include <gtest/gtest.h>

#include <cmath>

#include "commands/diagnostics_install.hpp"
#include "real_pages.hpp"

namespace parlavo {
namespace {

using namespace real_pages;

const fs::path kShots = fs::path(PARLAVO_ARTIFACTS_DIR) / "pages";

class WebKitPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "these tests need an X display (scripts/test-env/20-desktop.sh)";
    // The web process paints as the program's does.
    fw::prepare_web_process_environment();
    static const bool initialised = static_cast<bool>(fw::init_gtk_process("com.parlavo.test", "Parlavo"));
    ASSERT_TRUE(initialised);
    pages_ = new RealPages();
  }
  static void TearDownTestSuite() {
    if (!pages_) return;
    const auto root = pages_->root;
    delete std::exchange(pages_, nullptr);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static RealPages& pages() { return *pages_; }
  static inline RealPages* pages_ = nullptr;
};

TEST_F(WebKitPages, TheMainPageLoadsWithoutErrors) {
  ASSERT_TRUE(pages().ready("main", "document.querySelector('#root main') && document.documentElement.dataset.theme"));
  pages().screenshot("main", kShots);
  EXPECT_EQ(pages().problems("main"), json::array());
  // The watch sees what the policy refuses: an inline script is one.
  const json refused = run_js(pages().view("main"), R"(
    const seen = new Promise((r) => document.addEventListener('securitypolicyviolation', r, { once: true }));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(inline);
    await seen;
    return window.__pageProblems;)");
  ASSERT_EQ(refused.size(), 1u) << refused;
  EXPECT_EQ(refused[0].get<std::string>().rfind("securitypolicyviolation script-src", 0), 0u) << refused;
}

TEST_F(WebKitPages, TheOverlayDrawsItsPillInsideItsWindow) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("recording_overlay", "document.querySelector('.pill')"));
  // The page subscribes as it starts: an event sent before that is not
  // heard, so the show is sent again until the pill is drawn.
  const bool drawn = wait_until([&] {
    (void)p.app->events().emit_to("recording_overlay", "show-overlay", fw::RawJson{R"("recording")"});
    return wait_until([&] { return run_js(p.view("recording_overlay"), "return document.querySelector('.pill.visible') !== null;") == true; }, 500ms);
  });
  ASSERT_TRUE(drawn);
  const json drawnAt = run_js(p.view("recording_overlay"), R"(
    await Promise.all(document.getAnimations().map((a) => a.finished));
    const pill = document.querySelector('.pill').getBoundingClientRect();
    return { width: innerWidth, height: innerHeight, pill: [pill.left, pill.top, pill.right, pill.bottom],
             label: document.querySelector('.pill .label').textContent };)");
  EXPECT_EQ(drawnAt["width"], 344);
  EXPECT_EQ(drawnAt["height"], 52);
  EXPECT_GE(drawnAt["pill"][0].get<double>(), 0);
  EXPECT_GE(drawnAt["pill"][1].get<double>(), 0);
  EXPECT_LE(drawnAt["pill"][2].get<double>(), 344);
  EXPECT_LE(drawnAt["pill"][3].get<double>(), 52);
  EXPECT_GT(drawnAt["pill"][2].get<double>() - drawnAt["pill"][0].get<double>(), 0);
  EXPECT_EQ(drawnAt["label"], "Recording …");
  p.screenshot("recording_overlay", kShots);
  EXPECT_EQ(p.problems("recording_overlay"), json::array());
}

// The columns of the overlay window, as the X server holds them, that hold a
// pixel more than faintly opaque: [first, last], or {-1, -1} when none.
// Written to `keep` when one is given.
std::pair<int, int> opaque_columns(RealPages& p, std::string_view label, const fs::path* keep = nullptr) {
  GdkWindow* window = gtk_widget_get_window(p.host->gtk_window(label));
  if (!window) return {-1, -1};
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!shot) return {-1, -1};
  std::pair<int, int> columns{-1, -1};
  if (gdk_pixbuf_get_has_alpha(shot)) {
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x)
      for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
        if (pixels[y * stride + x * 4 + 3] > 48) {
          if (columns.first < 0) columns.first = x;
          columns.second = x;
          break;
        }
  }
  if (keep) {
    fs::create_directories(keep->parent_path());
    gdk_pixbuf_save(shot, keep->c_str(), "png", nullptr, nullptr);
  }
  g_object_unref(shot);
  return columns;
}

// Still pictures: the page's animations and transitions would change the
// pixels between two reads.
constexpr const char* kStill = R"(
  document.styleSheets[0].insertRule('*, *::before, *::after { animation: none !important; transition: none !important; }',
                                     document.styleSheets[0].cssRules.length);)";

// Waits until the window, as the X server holds it, has no pixel more than
// faintly opaque left; the last picture is written to `keep`.
bool window_clears(RealPages& p, std::string_view label, const fs::path& keep) {
  const bool clear = wait_until([&] { return opaque_columns(p, label) == std::pair{-1, -1}; });
  (void)opaque_columns(p, label, &keep);
  return clear;
}

// The pill shrinks from "recording" to "transcribing" (in German by about
// 70 px), then goes back to idle: the window must show the new pill alone,
// with nothing of the wider one beside it, and at last nothing. Read from the
// window's own pixels, since a page keeps no trace of what its transparent
// window failed to clear.
TEST_F(WebKitPages, TheOverlayWindowShowsEachStateAloneInBothLanguages) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("main", "document.querySelector('#root')"));
  ASSERT_TRUE(p.ready("recording_overlay", "document.querySelector('.pill')"));
  // Nor may "taking longer" widen the pill over what a leftover held.
  ASSERT_EQ(run_js(p.view("recording_overlay"), std::string(kStill) + R"(
    const later = window.setTimeout;
    window.setTimeout = (run, ms, ...rest) => (ms === 3000 ? 0 : later(run, ms, ...rest));
    return true;)"), true);
  const auto show = [&](const std::string& state, const std::string& label) {
    return wait_until([&] {
      (void)p.app->events().emit_to("recording_overlay", "show-overlay", fw::RawJson{"\"" + state + "\""});
      return wait_until([&] {
        return run_js(p.view("recording_overlay"), "return document.querySelector('.pill.visible .label')?.textContent === '" +
                                                       label + "';") == true;
      }, 500ms);
    });
  };
  const auto pill_columns = [&] {
    const json box = run_js(p.view("recording_overlay"),
                            "const r = document.querySelector('.pill').getBoundingClientRect(); return [r.left, r.right];");
    return std::pair<double, double>{box[0].get<double>(), box[1].get<double>()};
  };
  struct Language {
    const char* code;
    const char* recording;
    const char* transcribing;
  };
  for (const Language language : {Language{"en", "Recording …", "Turning into text …"},
                                  Language{"de", "Aufnahme läuft …", "Wird zu Text …"}}) {
    SCOPED_TRACE(language.code);
    ASSERT_EQ(run_js(p.view("main"), std::string("await window.__PARLAVO_IPC__.invoke('change_app_language_setting', "
                                                 "{ language: '") + language.code + "' }); return true;"), true);
    ASSERT_TRUE(show("recording", language.recording));
    std::vector<std::pair<double, double>> drawn;
    for (const auto& [state, label] : {std::pair{"recording", language.recording},
                                       std::pair{"transcribing", language.transcribing}}) {
      ASSERT_TRUE(show(state, label)) << state;
      const fs::path shot = kShots / (std::string("x11-recording_overlay-") + state + "-" + language.code + ".png");
      // Waits for the window to show the pill at its new size; a leftover
      // of the wider pill keeps the painted columns wider than the pill.
      std::pair<int, int> painted;
      double left = 0, right = 0;
      const bool alone = wait_until([&] {
        std::tie(left, right) = pill_columns();
        painted = opaque_columns(p, "recording_overlay");
        return std::abs(painted.first - left) <= 2 && std::abs(painted.second + 1 - right) <= 2;
      });
      drawn.push_back({left, right});
      (void)opaque_columns(p, "recording_overlay", &shot);
      EXPECT_TRUE(alone) << state << ": pill at " << left << ".." << right << ", window painted " << painted.first
                         << ".." << painted.second << " (" << shot << ")";
    }
    if (std::string(language.code) == "de") {
      EXPECT_GT(drawn[0].second - drawn[0].first, drawn[1].second - drawn[1].first + 40);
    }
    // Back to idle: the pill goes, and so must every pixel of it.
    (void)p.app->events().emit_to("recording_overlay", "hide-overlay", fw::RawJson::null());
    const fs::path idle = kShots / (std::string("x11-recording_overlay-idle-") + language.code + ".png");
    EXPECT_TRUE(window_clears(p, "recording_overlay", idle)) << "the hidden pill left pixels behind (" << idle << ")";
  }
  ASSERT_EQ(run_js(p.view("main"), "await window.__PARLAVO_IPC__.invoke('change_app_language_setting', { language: 'en' }); return true;"), true);
  EXPECT_EQ(p.problems("recording_overlay"), json::array());
}

// The card is drawn inside its window, and once it fades out the window shows
// nothing of it.
TEST_F(WebKitPages, TheNoticeCardDrawsInsideItsWindow) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("notice_overlay", "document.body"));
  const json card = {{"id", 7}, {"level", "info"}, {"title_key", "notice.commandCopiedTitle"},
                     {"body_key", "notice.commandNotWrittenCopied"}, {"values", json::object()},
                     {"undo", nullptr}, {"action", nullptr}};
  const bool drawn = wait_until([&] {
    (void)p.app->events().emit_to("notice_overlay", "show-notice", fw::RawJson{card.dump()});
    return wait_until([&] { return run_js(p.view("notice_overlay"), "return document.querySelector('.card.visible[data-id=\"7\"]') !== null;") == true; }, 500ms);
  });
  ASSERT_TRUE(drawn);
  const json drawnAt = run_js(p.view("notice_overlay"), R"(
    await Promise.all(document.getAnimations().map((a) => a.finished));
    const card = document.querySelector('.card').getBoundingClientRect();
    return { width: innerWidth, height: innerHeight, card: [card.left, card.top, card.right, card.bottom],
             title: document.querySelector('.card .title').textContent };)");
  EXPECT_EQ(drawnAt["width"], 364);
  EXPECT_EQ(drawnAt["height"], 174);
  EXPECT_GE(drawnAt["card"][0].get<double>(), 0);
  EXPECT_GE(drawnAt["card"][1].get<double>(), 0);
  EXPECT_LE(drawnAt["card"][2].get<double>(), 364);
  EXPECT_LE(drawnAt["card"][3].get<double>(), 174);
  EXPECT_EQ(drawnAt["title"], "Change is on the clipboard");
  p.screenshot("notice_overlay", kShots);
  // The card fades out as it does for the user; the window, once it shows
  // the card, must end with nothing of it.
  ASSERT_TRUE(wait_until([&] { return opaque_columns(p, "notice_overlay").first >= 0; }))
      << "the window never showed the card";
  (void)p.app->events().emit_to("notice_overlay", "hide-notice", fw::RawJson::null());
  const fs::path gone = kShots / "x11-notice_overlay-gone.png";
  EXPECT_TRUE(window_clears(p, "notice_overlay", gone)) << "the faded card left pixels behind (" << gone << ")";
  EXPECT_EQ(p.problems("notice_overlay"), json::array());
}

// What the main page shows, read in the page: the open dialogs' titles,
// the tooltips and the home page's key caps.
constexpr const char* kFrameState = R"(
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  return { dialogs: texts('[role=dialog] h2'), tooltips: texts('[role=tooltip]'), keys: texts('.halte-zeile kbd') };)";

json frame_state(RealPages& p) { return run_js(p.view("main"), kFrameState); }

// Clicks the button named `name` inside `scope`; false when there is none.
bool click(RealPages& p, const std::string& scope, const std::string& name) {
  const json done = run_js(p.view("main"), "const button = [...document.querySelectorAll('" + scope +
      " button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === '" + name +
      "'); button?.click(); return Boolean(button);");
  return done == true;
}

// The main window at its smallest size (that of the program's main window).
bool smallest(RealPages& p) {
  gtk_window_resize(GTK_WINDOW(p.host->gtk_window("main")), 860, 560);
  return wait_until([&] { return run_js(p.view("main"), "return innerWidth === 860 && innerHeight === 560;") == true; });
}

TEST_F(WebKitPages, TheFrameShowsItsDialogsOneAtATimeThenTheHomePageWithSystemKeyNames) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("main", "document.querySelector('#root')"));
  ASSERT_NE(commands::start_crash_module(*p.app, false), nullptr);
  ASSERT_TRUE(smallest(p));
  // In German, first run done, a release note not seen yet, and a crash
  // report waiting.
  const json prepared = run_js(p.view("main"), R"(
    const call = (cmd, args = {}) => window.__PARLAVO_IPC__.invoke(cmd, args);
    await call('finish_onboarding');
    await call('change_app_language_setting', { language: 'de' });
    await call('update_crash_reports', { choice: 'ask' });
    await call('change_show_whats_new_on_update_setting', { enabled: true });
    await call('change_whats_new_last_seen_version_setting', { version: '0.8.4' });
    await call('report_window_error', { message: 'a window fault', source: null });
    window.__before = true;
    location.reload();
    return true;)");
  ASSERT_EQ(prepared, true);
  ASSERT_TRUE(p.ready("main", "!window.__before && document.querySelector('[role=dialog] h2')"));

  // The crash report of the last run first, alone.
  EXPECT_EQ(frame_state(p)["dialogs"], json::array({"Unerwartet beendet"}));
  p.screenshot("main", kShots, "crash-dialog-de");
  ASSERT_TRUE(click(p, "[role=dialog]", "Nicht senden"));
  ASSERT_TRUE(wait_until([&] { return frame_state(p)["dialogs"] == json::array({"Neu in Parlavo v0.9.0"}); }));
  ASSERT_TRUE(wait_until([&] { return run_js(p.view("main"), "return document.querySelector('.notiz img')?.complete === true;") == true; }));
  p.screenshot("main", kShots, "whats-new-de");

  // The close button's tooltip goes with the dialog.
  ASSERT_EQ(run_js(p.view("main"), R"(
    document.querySelector('[role=dialog] button[aria-label="Schließen"]').dispatchEvent(new PointerEvent('pointerenter'));
    await new Promise(requestAnimationFrame);
    return [...document.querySelectorAll('[role=tooltip]')].map((e) => e.textContent);)"), json::array({"Schließen"}));
  ASSERT_TRUE(click(p, "[role=dialog]", "Schließen"));
  ASSERT_TRUE(wait_until([&] { return frame_state(p)["dialogs"].empty(); }));
  EXPECT_EQ(frame_state(p)["tooltips"], json::array());

  // The dictation keys by their Linux names.
  ASSERT_TRUE(wait_until([&] { return !frame_state(p)["keys"].empty(); }));
  EXPECT_EQ(frame_state(p)["keys"], json::array({"Strg", "Super"}));
  p.screenshot("main", kShots, "home-de");
  EXPECT_EQ(p.problems("main"), json::array());
}

TEST_F(WebKitPages, TheUpdatePillStaysOnOneLineAtTheSmallestWindowInBothLanguages) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("main", "document.querySelector('#root')"));
  ASSERT_NE(commands::start_crash_module(*p.app, false), nullptr);
  ASSERT_EQ(run_js(p.view("main"), "await window.__PARLAVO_IPC__.invoke('finish_onboarding', {}); return true;"), true);
  ASSERT_TRUE(smallest(p));
  for (const std::string language : {"en", "de"}) {
    const std::string label = language == "de" ? "Update verfügbar" : "Update available";
    ASSERT_EQ(run_js(p.view("main"), "await window.__PARLAVO_IPC__.invoke('change_app_language_setting', { language: '" +
                                         language + "' }); window.__before = true; location.reload(); return true;"), true);
    ASSERT_TRUE(p.ready("main", "!window.__before && document.querySelector('.versionsfuss-knopf') && document.documentElement.lang === '" + language + "'"));
    // The page subscribes as it draws: the news is sent until the pill shows.
    const bool shown = wait_until([&] {
      (void)p.app->events().emit_to("main", "update-state", fw::RawJson{R"({"found":{"version":"1.1.0","notes":null}})"});
      return wait_until([&] { return run_js(p.view("main"), "return document.querySelector('.update-pille') !== null;") == true; }, 500ms);
    });
    ASSERT_TRUE(shown) << language;
    const json pill = run_js(p.view("main"), R"(
      const text = document.querySelector('.update-pille span');
      const lines = document.createRange();
      lines.selectNodeContents(text);
      const foot = document.querySelector('.versionsfuss').getBoundingClientRect();
      const box = document.querySelector('.update-pille').getBoundingClientRect();
      return { text: text.textContent, lines: lines.getClientRects().length, cut: text.scrollWidth > text.clientWidth,
               inside: box.right <= foot.right + 0.5, widths: [text.scrollWidth, text.clientWidth, foot.width] };)");
    EXPECT_EQ(pill["text"], label);
    EXPECT_EQ(pill["lines"], 1) << language;
    EXPECT_EQ(pill["cut"], false) << language << ": " << pill["widths"];
    EXPECT_EQ(pill["inside"], true) << language;
    p.screenshot("main", kShots, "foot-" + language);
  }
  EXPECT_EQ(p.problems("main"), json::array());
}

// A real pointer click (xdotool on the test display) at the middle of the
// first element `selector` finds in the main page; false when there is none.
bool pointer_click(RealPages& p, const std::string& selector) {
  const json box = run_js(p.view("main"), "const el = document.querySelector(`" + selector +
      "`); if (!el) return null; const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  if (!box.is_array()) return false;
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(p.host->gtk_window("main")), &x, &y);
  const std::string command = "xdotool mousemove " + std::to_string(x + static_cast<int>(box[0].get<double>())) + " " +
                              std::to_string(y + static_cast<int>(box[1].get<double>())) + " click 1";
  return std::system(command.c_str()) == 0;
}

// A pointer click on `selector` until the page shows `shown` (a script's
// truth), at most three clicks: the window manager may still be moving the
// window the click is aimed by when the first one goes out.
bool pointer_click_until(RealPages& p, const std::string& selector, const std::string& shown) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!pointer_click(p, selector)) return false;
    if (wait_until([&] { return run_js(p.view("main"), "return " + shown + ";") == true; }, 5s)) return true;
  }
  return false;
}

// The place list's choice of the device opens the tier dialog. Closed by a
// real pointer click in WebKit (where a clicked button takes no focus), the
// dialog hands the list's button the focus and nothing else: no click, its
// list stays closed, no tooltip beside it.
TEST_F(WebKitPages, ClosingTheTierDialogByPointerHandsThePlaceListNoClick) {
  auto& p = pages();
  ASSERT_TRUE(p.ready("main", "document.querySelector('#root')"));
  gtk_window_resize(GTK_WINDOW(p.host->gtk_window("main")), 1100, 720);
  ASSERT_TRUE(wait_until([&] { return run_js(p.view("main"), "return innerWidth === 1100;") == true; }));
  ASSERT_EQ(run_js(p.view("main"), R"(
    const call = (cmd, args = {}) => window.__PARLAVO_IPC__.invoke(cmd, args);
    await call('finish_onboarding');
    await call('change_app_language_setting', { language: 'en' });
    await call('change_recognition_mode_setting', { mode: 'hosted' });
    window.__before = true;
    location.reload();
    return true;)"), true);
  ASSERT_TRUE(p.ready("main", "!window.__before && document.querySelector('nav button')"));
  ASSERT_TRUE(click(p, "nav", "Settings"));
  ASSERT_TRUE(wait_until([&] { return run_js(p.view("main"), "return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent === 'Privacy');") == true; }));
  ASSERT_EQ(run_js(p.view("main"), "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Privacy').click(); return true;"), true);
  const std::string place = "button[aria-label=\"Recognition\"]";
  ASSERT_TRUE(wait_until([&] { return run_js(p.view("main"), "return document.querySelector('" + place + "') !== null;") == true; }));

  ASSERT_TRUE(pointer_click_until(p, place, "document.querySelector('[role=option]:last-child') !== null"));
  ASSERT_TRUE(pointer_click_until(p, "[role=option]:last-child",
                                  "document.querySelector('[role=dialog] .dialog-fuss button') !== null"));
  ASSERT_EQ(run_js(p.view("main"), "window.__placeClicks = 0; document.querySelector('" + place +
                                       "').addEventListener('click', () => window.__placeClicks++); return true;"), true);
  ASSERT_TRUE(pointer_click(p, "[role=dialog] .dialog-fuss button:last-of-type"));
  ASSERT_TRUE(wait_until([&] {
    return run_js(p.view("main"), "return !document.querySelector('[role=dialog]') && document.activeElement?.getAttribute('aria-label') === 'Recognition';") == true;
  }));
  // Two frames: the focus goes back after the frame that removes the dialog.
  const json after = run_js(p.view("main"), R"(
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { clicks: window.__placeClicks, list: document.querySelector('[role=listbox]') !== null,
             tooltips: [...document.querySelectorAll('[role=tooltip]')].map((e) => e.textContent) };)");
  EXPECT_EQ(after, (json{{"clicks", 0}, {"list", false}, {"tooltips", json::array()}}));
  p.screenshot("main", kShots, "tier-dialog-closed");
}

}  // namespace
}  // namespace parlavo
