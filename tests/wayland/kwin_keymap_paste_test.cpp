// The paste on the KWin test desktop under a Russian layout with English
// beside it (Russian active) and a Russian layout alone, into a GTK entry,
// a Qt line edit and a Chromium text area as native Wayland windows: V goes as the key code of
// the layout that has a v, as the user's own Ctrl+V does; where no layout
// has one, the portal cannot lend it, and Shift+Insert pastes instead, for
// the paste and for text the layout cannot type.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/delivery/desktop_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/wayland_keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/kwin_paste_rig.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::test {
namespace {

const bool kwin_keymap_environment = enter_kwin_environment();

// KWin's layouts as System Settings sets them: its keyboard configuration,
// read again on the signal the settings send.
Status set_kwin_layouts(const std::string& layouts) {
  const char* dir = std::getenv("PARLAVO_TEST_KWIN_DIR");
  if (!dir) return fail("no KWin test desktop");
  std::ofstream(std::string(dir) + "/home/.config/kxkbrc") << "[Layout]\nLayoutList=" << layouts << "\nUse=true\n";
  if (run_tool({"dbus-send", "--type=signal", "/Layouts", "org.kde.keyboard.reloadConfig"}) != 0) {
    return fail("the layouts' signal could not be sent");
  }
  return {};
}

bool keymap_eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(KwinKeymapPaste, CtrlVPastesUnderARussianLayoutWithAndWithoutEnglish) {
  PARLAVO_REQUIRE_KWIN();
  ASSERT_TRUE(kwin_keymap_environment);
  struct LayoutReset {
    ~LayoutReset() { (void)set_kwin_layouts("us"); }
  } reset;
  parlavo::testing::TempDir dir("parlavo-kwin-keymaps");
  KwinPasteRig rig;
  auto opened = rig.open(dir.path().string());
  ASSERT_TRUE(opened) << opened.error().message;
  rig.settings.paste_method = settings::PasteMethod::CtrlV;
  // Chromium with its tree on the bus, so the field's text can be read.
  const auto page = dir.path() / "page.html";
  std::ofstream(page) << "<!doctype html><html><head><meta charset=utf-8><title>field</title></head><body>"
                         "<textarea id=t></textarea><script>document.getElementById('t').focus();</script>"
                         "</body></html>";
  BackgroundProgram chromium({"env", "ACCESSIBILITY_ENABLED=1", "chromium", "--ozone-platform=wayland", "--no-sandbox",
                              "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                              "--force-renderer-accessibility", "--user-data-dir=" + (dir.path() / "profile").string(),
                              "--app=file://" + page.string()});
  ASSERT_TRUE(chromium.started());
  const pid_t chromium_pid = chromium.pid();
  const auto chromium_in_front = [&] {
    return rig.windows->wait_for(
        [&](const platform::wayland::KwinWindows& s) { return s.active && s.active->pid == chromium_pid; },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(chromium_in_front()) << "Chromium's window never came to the front";
  const auto chromium_shows = [&](const std::string& text) {
    return keymap_eventually([&] {
      auto field = rig.fields->probe_focused_field({});
      return field && field->read_text().value_or("") == text;
    });
  };
  ASSERT_TRUE(chromium_shows("")) << "Chromium's field cannot be read";
  auto gtk = FieldApp::start({.kind = FieldKind::entry, .title = "parlavo-gtk", .desktop = TestDesktop::kwin});
  ASSERT_TRUE(gtk) << gtk.error().message;
  auto qt = FieldApp::start(
      {.kind = FieldKind::entry, .title = "parlavo-qt", .toolkit = FieldToolkit::qt, .desktop = TestDesktop::kwin});
  ASSERT_TRUE(qt) << qt.error().message;
  const std::vector<FieldApp*> targets{gtk->get(), qt->get()};
  std::vector<std::string> shown(targets.size() + 1);
  for (const std::string layouts : {"ru,us", "ru"}) {
    SCOPED_TRACE(layouts);
    ASSERT_TRUE(set_kwin_layouts(layouts));
    // The new keymap reaches the program's own keyboard.
    const bool latin = layouts == "ru,us";
    ASSERT_TRUE(keymap_eventually([&] {
      return rig.wayland->layout->stroke(XKB_KEY_Cyrillic_em).has_value() &&
             rig.wayland->layout->stroke_in_any_layout(XKB_KEY_v).has_value() == latin;
    })) << "KWin's keymap did not change";
    for (std::size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE(t == 0 ? "GTK" : "Qt");
      auto focused = targets[t]->focus();
      ASSERT_TRUE(focused) << focused.error().message;
      const std::string word = "v" + std::to_string(shown[t].size()) + ".";
      auto pasted = rig.paste(word);
      ASSERT_TRUE(pasted) << pasted.error().message;
      shown[t] += word;
      auto arrived = targets[t]->wait_for_text(shown[t]);
      EXPECT_TRUE(arrived) << arrived.error().message;
    }
    SCOPED_TRACE("Chromium");
    auto script = kwin_run_script("var clients = workspace.clientList();\n"
                                  "for (var i = 0; i < clients.length; ++i)\n"
                                  "  if (clients[i].pid === " + std::to_string(chromium_pid) +
                                  ") workspace.activeClient = clients[i];\n");
    ASSERT_TRUE(script) << script.error().message;
    ASSERT_TRUE(chromium_in_front());
    kwin_unload_script(*script);
    const std::string word = "v" + std::to_string(shown.back().size()) + ".";
    auto pasted = rig.paste(word);
    ASSERT_TRUE(pasted) << pasted.error().message;
    shown.back() += word;
    EXPECT_TRUE(chromium_shows(shown.back())) << "the field does not show " << shown.back();
  }
  // Typed text the Russian layout cannot type goes through the clipboard,
  // pasted with Shift+Insert too.
  auto focused = targets[0]->focus();
  ASSERT_TRUE(focused) << focused.error().message;
  auto keys = platform::key_factory(rig.wayland)();
  ASSERT_TRUE(keys) << keys.error().message;
  auto typed = (*keys)->type_text("é");
  ASSERT_TRUE(typed) << typed.error().message;
  auto arrived = targets[0]->wait_for_text(shown[0] + "é");
  EXPECT_TRUE(arrived) << arrived.error().message;
}

}  // namespace
}  // namespace parlavo::test
