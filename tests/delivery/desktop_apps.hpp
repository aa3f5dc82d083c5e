#pragma once
// Real applications with a text field in front on the test display, for the
// tests and benchmarks of the focused-field probe: gedit, mousepad, a GTK 4
// entry, Firefox ESR (a text area, or a web editor that holds its text in a
// paragraph of its own), Chromium (its tree exported) and LibreOffice
// Writer, each started on a throwaway profile with `text` in its field and
// its window activated. Nothing when the application is not installed or its
// window never came up.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/delivery/desktop_support.hpp"

namespace parlavo::test {

enum class DesktopAppKind { gedit, mousepad, gtk4_entry, firefox, chromium, writer, firefox_editor };

inline const char* desktop_app_name(DesktopAppKind kind) {
  switch (kind) {
    case DesktopAppKind::gedit: return "gedit";
    case DesktopAppKind::mousepad: return "mousepad";
    case DesktopAppKind::gtk4_entry: return "GTK 4 entry";
    case DesktopAppKind::firefox: return "Firefox ESR";
    case DesktopAppKind::chromium: return "Chromium";
    case DesktopAppKind::writer: return "LibreOffice Writer";
    case DesktopAppKind::firefox_editor: return "a web editor in Firefox ESR";
  }
  return "";
}

class DesktopApp {
 public:
  static std::unique_ptr<DesktopApp> start(DesktopAppKind kind, const std::filesystem::path& dir,
                                           const std::string& text) {
    std::filesystem::create_directories(dir);
    const auto write = [](const std::filesystem::path& path, const std::string& content) {
      std::ofstream(path) << content;
      return path.string();
    };
    // Desktop settings stay in memory: no dconf on the test display, and
    // nothing of the user's own settings is read.
    const std::vector<std::string> env{"env", "GSETTINGS_BACKEND=memory", "HOME=" + dir.string()};
    const auto with_env = [&](std::vector<std::string> args) {
      args.insert(args.begin(), env.begin(), env.end());
      return args;
    };
    const std::string page_html =
        "<!doctype html><html><head><meta charset=utf-8><title>field</title></head><body>"
        "<textarea id=t cols=60 autofocus>" + text + "</textarea><script>document.getElementById('t').focus();</script>"
        "</body></html>";
    // The caret at the end of the paragraph, as after a paste.
    const std::string editor_html =
        "<!doctype html><html><head><meta charset=utf-8><title>field</title></head><body>"
        "<div id=e contenteditable=true><p>" + text + "</p></div><script>const e = document.getElementById('e');"
        "e.focus(); getSelection().collapse(e.lastChild, 1);</script></body></html>";
    switch (kind) {
      case DesktopAppKind::gedit: {
        const auto file = write(dir / "parlavo-field.txt", text);
        return started("gedit", with_env({"gedit", "--standalone", file}), "parlavo-field");
      }
      case DesktopAppKind::mousepad: {
        const auto file = write(dir / "parlavo-field.txt", text);
        return started("mousepad", with_env({"mousepad", "--disable-server", file}), "parlavo-field");
      }
      case DesktopAppKind::gtk4_entry: {
        const std::string script =
            "import sys, gi\n"
            "gi.require_version('Gtk', '4.0')\n"
            "from gi.repository import Gtk, GLib\n"
            "win = Gtk.Window(title='parlavo-field')\n"
            "entry = Gtk.Entry()\n"
            "entry.set_text(sys.argv[1])\n"
            "win.set_child(entry)\n"
            "loop = GLib.MainLoop()\n"
            "win.connect('close-request', lambda *a: loop.quit())\n"
            "win.present()\n"
            "entry.grab_focus()\n"
            "loop.run()\n";
        return started("/usr/bin/python3", with_env({"/usr/bin/python3", "-c", script, text}), "parlavo-field");
      }
      case DesktopAppKind::firefox:
      case DesktopAppKind::firefox_editor: {
        const auto profile = dir / "profile";
        write_firefox_profile(profile);
        const auto page = write(dir / "page.html", kind == DesktopAppKind::firefox ? page_html : editor_html);
        // As for anyone with a screen reader: the accessibility tree is on.
        return started("firefox-esr", with_env({"GNOME_ACCESSIBILITY=1", "firefox-esr", "--no-remote", "--new-instance", "--profile",
                                 profile.string(), "file://" + page}),
                       "^field");
      }
      case DesktopAppKind::chromium: {
        const auto page = write(dir / "page.html", page_html);
        // Passwords stay in the profile: with the Secret Service, the test
        // session's keyring asks for a new password in a window of its own, which
        // takes the keyboard focus and the pastes meant for the page.
        return started("chromium", with_env({"ACCESSIBILITY_ENABLED=1", "chromium", "--no-sandbox", "--no-first-run",
                                 "--no-default-browser-check", "--force-renderer-accessibility",
                                 "--password-store=basic",
                                 "--user-data-dir=" + (dir / "profile").string(), "--app=file://" + page}),
                       "^field");
      }
      case DesktopAppKind::writer: {
        const auto file = write(dir / "parlavo-field.txt", text);
        return started("soffice", with_env({"SAL_USE_VCLPLUGIN=gtk3", "soffice", "--writer", "--norestore", "--nologo", "--nodefault",
                                 "-env:UserInstallation=file://" + (dir / "office").string(), file}),
                       "parlavo-field");
      }
    }
    return nullptr;
  }

 private:
  explicit DesktopApp(const std::vector<std::string>& args) : program_(args) {}

  // Once its window is in front. A window the search meets may vanish under
  // it while the program starts: the search is asked again.
  static std::unique_ptr<DesktopApp> started(const std::string& program, const std::vector<std::string>& args,
                                             const std::string& title) {
    if (run_tool({"sh", "-c", "command -v " + program + " >/dev/null"}) != 0) return nullptr;
    std::unique_ptr<DesktopApp> app(new DesktopApp(args));
    if (!app->program_.started()) return nullptr;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (run_tool({"timeout", "90", "xdotool", "search", "--sync", "--onlyvisible", "--name", title, "windowactivate",
                    "--sync"}) == 0)
        return app;
    }
    return nullptr;
  }

  BackgroundProgram program_;
};

}  // namespace parlavo::test
