#pragma once
// A big accessibility tree around a focused text field on the test display:
// a GTK window with `elements` labels above an entry, or a page in Chromium
// with its tree exported (as for anyone with a screen reader) with
// `elements` buttons above a text area, or a page of the test's own (a web
// editor). Each shows what its field holds in its title, so a test reads
// what arrived from the window's name without walking the big tree itself.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/delivery/desktop_support.hpp"

namespace parlavo::test {

class BigPage {
 public:
  static std::unique_ptr<BigPage> open_gtk(int elements) {
    static const std::string script =
        "import sys, gi\n"
        "gi.require_version('Gtk', '3.0')\n"
        "from gi.repository import Gtk\n"
        "win = Gtk.Window(title='loading')\n"
        "box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)\n"
        "scroll = Gtk.ScrolledWindow()\n"
        "scroll.set_size_request(400, 300)\n"
        "inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)\n"
        "for i in range(int(sys.argv[1])): inner.pack_start(Gtk.Label(label='l%d' % i), False, False, 0)\n"
        "scroll.add(inner)\n"
        "box.pack_start(scroll, True, True, 0)\n"
        "entry = Gtk.Entry()\n"
        "entry.connect('changed', lambda e: win.set_title('field:' + e.get_text()))\n"
        "box.pack_start(entry, False, False, 0)\n"
        "win.add(box)\n"
        "win.show_all()\n"
        "entry.grab_focus()\n"
        "win.set_title('field:')\n"
        "Gtk.main()\n";
    return started(std::unique_ptr<BigPage>(
        new BigPage({"/usr/bin/python3", "-c", script, std::to_string(elements)})));
  }

  // Nothing when Chromium is missing or never showed the page. With
  // `insert_after` the page takes a paste's text at once and inserts it only
  // that much later, as a busy page's input handler does. The text area
  // holds `initial` (plain ASCII) with the caret at its end.
  static std::unique_ptr<BigPage> open_chromium(const std::filesystem::path& dir, int elements,
                                                std::chrono::milliseconds insert_after = {},
                                                const std::string& initial = "") {
    std::string body;
    for (int i = 0; i < elements; ++i) body += "<button>b" + std::to_string(i) + "</button>";
    body += "<textarea id=t>" + initial + "</textarea>";
    std::string script =
        "const t = document.getElementById('t');"
        "const shown = () => t.value;"
        "t.addEventListener('input', () => { document.title = 'field:' + shown(); });";
    if (insert_after.count() > 0) {
      script += "t.addEventListener('paste', (e) => { e.preventDefault();"
                " const text = e.clipboardData.getData('text/plain');"
                " setTimeout(() => { t.setRangeText(text, t.selectionStart, t.selectionEnd, 'end');"
                " document.title = 'field:' + shown(); }, " +
                std::to_string(insert_after.count()) + "); });";
    }
    script += "t.focus(); t.setSelectionRange(t.value.length, t.value.length);";
    return open_chromium_page(dir, body, script);
  }

  // A page of `body` in Chromium, once it has been shown; `script` runs
  // after the body and defines `shown()`, what the title shows after
  // "field:" from then on (the page keeps the title up to date itself).
  static std::unique_ptr<BigPage> open_chromium_page(const std::filesystem::path& dir, const std::string& body,
                                                     const std::string& script) {
    if (run_tool({"sh", "-c", "command -v chromium"}) != 0) return nullptr;
    const auto page = dir / "page.html";
    {
      std::ofstream out(page);
      out << "<!doctype html><html><head><meta charset=utf-8><title>loading</title></head><body>" << body
          << "<script>" << script;
      // Chromium drops the keys a page gets before its first paint reaches
      // the screen (a busy machine paints a page this large late): the
      // title says the page is ready once that paint has been shown.
      out << " new PerformanceObserver((list, observer) => {"
             " if (!list.getEntriesByName('first-contentful-paint').length) return;"
             " observer.disconnect(); document.title = 'field:' + shown(); })"
             ".observe({type: 'paint', buffered: true});</script></body></html>";
    }
    // Passwords stay in the profile: with the Secret Service, the test
    // session's keyring asks for a new password in a window of its own, which
    // takes the keyboard focus and the pastes meant for the page.
    return started(std::unique_ptr<BigPage>(
        new BigPage({"env", "ACCESSIBILITY_ENABLED=1", "chromium", "--no-sandbox", "--no-first-run",
                     "--no-default-browser-check", "--force-renderer-accessibility",
                     "--password-store=basic",
                     "--user-data-dir=" + (dir / "profile").string(), "--app=file://" + page.string()})));
  }

  // Waits until the page's title shows `text` after "field:"; what the
  // title last was otherwise.
  std::optional<std::string> wait_for_field(const std::string& text, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string name;
    while (std::chrono::steady_clock::now() < deadline) {
      name = run_tool_output({"xdotool", "getactivewindow", "getwindowname"}).out;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name == "field:" + text || name == "field:" + text + " - Chromium") return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return name;
  }

 private:
  explicit BigPage(const std::vector<std::string>& args) : program_(args) {}

  // Once its window is in front with the field focused.
  static std::unique_ptr<BigPage> started(std::unique_ptr<BigPage> page) {
    if (!page->program_.started()) return nullptr;
    // A window the search meets may vanish under it while the program
    // starts: the search is asked again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^field:", "windowactivate", "--sync"}) ==
          0) {
        return page;
      }
    }
    return nullptr;
  }

  BackgroundProgram program_;
};

}  // namespace parlavo::test
