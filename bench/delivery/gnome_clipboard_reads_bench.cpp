// What the clipboard's owner sees of a target's reads on the GNOME Shell test
// desktop, where the program owns the clipboard as an X11 client of
// XWayland (GNOME Shell bridges it to Wayland programs): it writes a text,
// the user's Ctrl+V goes to the application in front (Mutter's remote
// desktop, as gnome-keys sends it), and every request the owner serves in
// the next 4 s is counted. Per application: the reads per paste (median),
// the latest read's time after the keystroke, median and longest. It is
// what the restore waits on where no field can be read: its quiet time
// must pass the latest read, and a target that asks again before it
// inserts must not be cut off. Chromium and Firefox ESR run as their
// packages start them on GNOME (X11 windows through XWayland: Chromium
// without an ozone hint, Firefox ESR without MOZ_ENABLE_WAYLAND), gedit as a
// native Wayland window. Needs `. scripts/test-env/50-gnome.sh`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_clipboard.hpp"
#include "runtime/log.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "bench/delivery/desktop_bench_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parlavo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::median;

bool enter_gnome() {
  if (!test::enter_client_environment(test::gnome_client_environment())) return false;
  for (const auto& file : std::filesystem::directory_iterator(::getenv("XDG_RUNTIME_DIR"))) {
    if (file.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
      ::setenv("XAUTHORITY", file.path().c_str(), 1);
    }
  }
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  return true;
}

// The process of the window GNOME Shell has focused; 0 for none.
pid_t focused_pid() {
  const auto out = test::run_tool_output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                          "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval",
                                          "global.display.focus_window ? global.display.focus_window.get_pid() : 0"})
                       .out;
  const auto quote = out.find("'");
  return quote == std::string::npos ? 0 : std::atoi(out.c_str() + quote + 1);
}

enum App { kChromium, kFirefox, kGedit };

std::vector<std::string> command(App app, const std::filesystem::path& dir) {
  const std::string page = "file://" + (dir / "page.html").string();
  std::ofstream(dir / "page.html") << "<!doctype html><meta charset=utf-8><title>field</title>"
                                      "<textarea id=t autofocus></textarea><script>t.focus()</script>";
  std::vector<std::string> env{"env", "HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string()};
  switch (app) {
    case kChromium:
      env.insert(env.end(), {"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                             "--password-store=basic", "--user-data-dir=" + (dir / "profile").string(), "--app=" + page});
      break;
    case kFirefox:
      test::write_firefox_profile(dir / "profile");
      env.insert(env.end(), {"firefox-esr", "--no-remote", "--new-instance", "--profile", (dir / "profile").string(), page});
      break;
    case kGedit:
      std::ofstream(dir / "text.txt") << "";
      env.insert(env.end(), {"GDK_BACKEND=wayland", "gedit", "--standalone", (dir / "text.txt").string()});
      break;
  }
  return env;
}

void ClipboardReadsAfterCtrlVOnGnome(benchmark::State& state) {
  static const bool entered = enter_gnome();
  if (!entered) {
    state.SkipWithError("no GNOME test desktop: source scripts/test-env/50-gnome.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  parlavo::testing::TempDir dir("parlavo-gnome-reads");
  std::filesystem::create_directories(dir.path() / "config");
  auto keyboard = test::KwinKeyboard::start_gnome();
  if (!keyboard) return state.SkipWithError(keyboard.error().message.c_str());
  auto clipboard = platform::x11::X11Clipboard::open();
  if (!clipboard) return state.SkipWithError(clipboard.error().message.c_str());
  test::BackgroundProgram app(command(static_cast<App>(state.range(0)), dir.path()));
  const auto up_by = Clock::now() + 60s;
  while (focused_pid() != app.pid() && Clock::now() < up_by) std::this_thread::sleep_for(100ms);
  if (focused_pid() != app.pid()) return state.SkipWithError("the application never had the focus");
  std::this_thread::sleep_for(3s);  // its field ready for input: not measured

  std::vector<double> reads, latest;
  int n = 0;
  for (auto _ : state) {
    const std::string text = "dictation " + std::to_string(++n) + " ";
    (void)(*clipboard)->write_text(text);
    std::this_thread::sleep_for(200ms);  // a paste's settle and more: a manager's early reads are not the target's
    const auto keystroke = Clock::now();
    for (const char* key : {"down ctrl", "tap v", "up ctrl"}) (void)(*keyboard)->send(key);
    std::this_thread::sleep_for(4s);  // every read a target may still make, where the X11 quiet time is 3 s
    int count = 0;
    double last = -1;
    for (const auto& request : (*clipboard)->requests()) {
      if (request.at < keystroke || !request.text) continue;
      ++count;
      last = std::max(last, std::chrono::duration<double, std::milli>(request.at - keystroke).count());
    }
    reads.push_back(count);
    if (last >= 0) latest.push_back(last);
  }
  state.counters["reads_median"] = median(reads);
  state.counters["pastes_read"] = static_cast<double>(latest.size());
  state.counters["last_read_median_ms"] = median(latest);
  state.counters["last_read_max_ms"] = latest.empty() ? 0 : *std::max_element(latest.begin(), latest.end());
}
BENCHMARK(ClipboardReadsAfterCtrlVOnGnome)
    ->ArgName("app")
    ->Arg(kChromium)
    ->Arg(kFirefox)
    ->Arg(kGedit)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
