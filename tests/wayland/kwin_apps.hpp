#pragma once
// Real applications as native Wayland windows on the KWin test desktop, for
// the tests and benchmarks of the paste and its restore there: Kate and
// KWrite (Qt), gedit (GTK 3), Firefox ESR, and two targets with no field to
// read, Konsole and Chromium (its accessibility tree not asked for); and
// gedit as an X11 window through XWayland. Each
// starts on a throwaway home with `text` in its field and is taken as up once
// KWin reports its window in front. The calling process must be a client of
// the KWin desktop already (its environment entered), as the applications
// inherit it. Nothing when the application is not installed or its window
// never came to the front.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/kwin/kwin_active_window.hpp"
#include "tests/delivery/desktop_support.hpp"

namespace parlavo::test {

enum class KwinAppKind { kate, kwrite, gedit, firefox, konsole, chromium, gedit_xwayland };

inline const char* kwin_app_name(KwinAppKind kind) {
  switch (kind) {
    case KwinAppKind::kate: return "Kate";
    case KwinAppKind::kwrite: return "KWrite";
    case KwinAppKind::gedit: return "gedit";
    case KwinAppKind::firefox: return "Firefox ESR";
    case KwinAppKind::konsole: return "Konsole";
    case KwinAppKind::chromium: return "Chromium";
    case KwinAppKind::gedit_xwayland: return "gedit (XWayland)";
  }
  return "";
}

// Whether the application's field can be read through the accessibility bus.
inline bool kwin_app_has_field(KwinAppKind kind) {
  return kind != KwinAppKind::konsole && kind != KwinAppKind::chromium;
}

class KwinApp {
 public:
  static std::unique_ptr<KwinApp> start(KwinAppKind kind, const std::filesystem::path& dir, const std::string& text,
                                        const platform::wayland::KwinActiveWindow& windows,
                                        std::chrono::seconds timeout = std::chrono::seconds(90)) {
    std::filesystem::create_directories(dir / "config");
    const auto write = [](const std::filesystem::path& path, const std::string& content) {
      std::ofstream(path) << content;
      return path.string();
    };
    // A home and settings of its own; GTK's settings in memory (no dconf of
    // the user's is read).
    std::vector<std::string> env{"env", "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "GSETTINGS_BACKEND=memory", "QT_QPA_PLATFORM=wayland", "GDK_BACKEND=wayland",
                                 "MOZ_ENABLE_WAYLAND=1"};
    const auto with_env = [&](std::vector<std::string> args) {
      args.insert(args.begin(), env.begin(), env.end());
      return args;
    };
    const std::string page =
        "<!doctype html><html><head><meta charset=utf-8><title>field</title></head><body>"
        "<textarea id=t cols=60 autofocus>" +
        text + "</textarea><script>const t = document.getElementById('t'); t.focus();"
               "t.setSelectionRange(t.value.length, t.value.length);</script></body></html>";
    std::vector<std::string> args;
    std::string program;
    switch (kind) {
      case KwinAppKind::kate:
        program = "kate";
        args = with_env({"kate", "-n", write(dir / "parlavo-field.txt", text)});
        break;
      case KwinAppKind::kwrite:
        program = "kwrite";
        args = with_env({"kwrite", write(dir / "parlavo-field.txt", text)});
        break;
      case KwinAppKind::gedit:
        program = "gedit";
        args = with_env({"gedit", "--standalone", write(dir / "parlavo-field.txt", text)});
        break;
      case KwinAppKind::gedit_xwayland:
        program = "gedit";
        args = with_env({"env", "GDK_BACKEND=x11", "gedit", "--standalone", write(dir / "parlavo-field.txt", text)});
        break;
      case KwinAppKind::firefox: {
        program = "firefox-esr";
        const auto profile = dir / "profile";
        write_firefox_profile(profile);
        args = with_env({"firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(),
                         "file://" + write(dir / "page.html", page)});
        break;
      }
      case KwinAppKind::konsole:
        program = "konsole";
        args = with_env({"konsole", "--separate", "--nofork"});
        break;
      case KwinAppKind::chromium:
        // Its tree is exported only when asked for in its own environment or
        // command line: here it is not, as for most users.
        program = "chromium";
        args = with_env({"chromium", "--ozone-platform=wayland", "--no-sandbox", "--no-first-run",
                         "--no-default-browser-check", "--password-store=basic",
                         "--user-data-dir=" + (dir / "profile").string(),
                         "--app=file://" + write(dir / "page.html", page)});
        break;
    }
    if (!installed(program)) return nullptr;
    // `env` execs the program in the same process: KWin reports its pid.
    std::unique_ptr<KwinApp> app(new KwinApp(args));
    if (!app->program_.started()) return nullptr;
    const pid_t pid = app->program_.pid();
    if (!windows.wait_for([pid](const platform::wayland::KwinWindows& s) { return s.active && s.active->pid == pid; },
                          timeout)) {
      return nullptr;
    }
    return app;
  }

  pid_t pid() const { return program_.pid(); }

 private:
  explicit KwinApp(const std::vector<std::string>& args) : program_(args) {}

  static bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
      const auto end = std::min(folders.find(':', start), folders.size());
      if (::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
      start = end + 1;
    }
    return false;
  }

  BackgroundProgram program_;
};

}  // namespace parlavo::test
