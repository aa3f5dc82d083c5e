// The real front end in the real windows: the embedded pages of the program
// in GTK windows with WebKitGTK under an X server, on the real dispatcher and
// settings store. Each page loads under its policy with no console error; the
// overlay and the notice card draw at their window sizes; screenshots of the
// three windows go to the artifacts folder.

#include <gtest/gtest.h>

#include "real_pages.hpp"

namespace parlavo {
namespace {

using namespace real_pages;

const fs::path kShots = fs::path(PARLAVO_ARTIFACTS_DIR) / "pages";

class WebKitPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "these tests need an X display (scripts/test-env/20-desktop.sh)";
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
  EXPECT_EQ(p.problems("notice_overlay"), json::array());
}

}  // namespace
}  // namespace parlavo
