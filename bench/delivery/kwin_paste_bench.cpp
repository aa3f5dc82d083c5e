// Pastes into real applications on the KWin test desktop (Plasma 5.27 on
// Wayland) through the paste entry as the program puts it together there:
// the data-control clipboard, the RemoteDesktop portal's keys, the window in
// front from the KWin script and the field from the accessibility bus (the
// session's accessibility asked for before the applications start, as the
// program does). Per application, over the pastes: in how many the field
// was found before the keystroke, in how many the restore followed the
// field showing the dictation, the restore's median and longest time after
// the keystroke, and what the data-control source saw of the target's reads
// after the keystroke (their median count and the latest one's time), which
// is what the restore waits on where no field can be read. Needs the KWin
// test desktop: `. scripts/test-env/20-desktop.sh; . scripts/test-env/40-kwin.sh`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "bench/delivery/desktop_bench_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wayland/kwin_apps.hpp"
#include "tests/wayland/kwin_paste_rig.hpp"

namespace {

using namespace parlavo;
using Clock = std::chrono::steady_clock;

double ms(delivery::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::median;

bool enter_kwin() { return test::enter_client_environment(test::kwin_client_environment()); }

void PasteIntoAnApplicationOnKWin(benchmark::State& state) {
  static const bool entered = enter_kwin();
  if (!entered) {
    state.SkipWithError("no KWin test desktop: source scripts/test-env/20-desktop.sh and 40-kwin.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  const auto kind = static_cast<test::KwinAppKind>(state.range(0));
  state.SetLabel(test::kwin_app_name(kind));
  parlavo::testing::TempDir dir("parlavo-kwin-paste-bench");
  test::KwinPasteRig rig;
  if (auto opened = rig.open(dir.path().string()); !opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  auto app = test::KwinApp::start(kind, dir.path() / "app", "start ", *rig.windows);
  if (!app) {
    state.SkipWithError("the application is not installed or never came to the front");
    return;
  }
  // Up once its field can be read (or, with none, a few seconds after its
  // window came to the front, as a user would start to dictate).
  const auto ready_by = Clock::now() + std::chrono::seconds(60);
  if (test::kwin_app_has_field(kind)) {
    for (;;) {
      auto field = rig.fields->probe_focused_field({});
      if (field && field->read_text().value_or("").find("start") != std::string::npos) break;
      if (Clock::now() > ready_by) {
        state.SkipWithError("the field was never found");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  int found = 0, followed = 0;
  std::vector<double> restore_ms, reads, last_read_ms;
  for (auto _ : state) {
    parlavo::testing::LogCapture log;
    (void)rig.clipboard->write_text("the user's own words");
    const auto pasted = rig.paste("dictated words ");
    state.PauseTiming();
    const auto restore = rig.last_restore();
    if (pasted && restore) {
      found += restore->field_found ? 1 : 0;
      for (const auto& line : log.messages("parlavo_app_lib::paste_restore", spdlog::level::info)) {
        if (line.find("the field shows the dictation") != std::string::npos) ++followed;
      }
      restore_ms.push_back(ms(restore->ended - restore->keystroke));
      // The reads as the restore saw them before it put the user's
      // clipboard back (which drops them with the dictation's offer).
      int count = 0;
      double last = 0;
      for (const auto& line : log.messages("parlavo_app_lib::paste_restore", spdlog::level::debug)) {
        const std::string prefix = "Clipboard requests after the keystroke: ";
        if (!line.starts_with(prefix) || line == prefix + "none") continue;
        for (std::size_t at = line.find(" +"); at != std::string::npos; at = line.find(" +", at + 2)) {
          ++count;
          last = std::max(last, std::atof(line.c_str() + at + 2));
        }
      }
      reads.push_back(count);
      last_read_ms.push_back(last);
    }
    // The next dictation comes a while later, as a user's would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.ResumeTiming();
  }
  state.counters["found"] = found;
  state.counters["followed_field"] = followed;
  state.counters["restore_median_ms"] = median(restore_ms);
  state.counters["restore_max_ms"] = restore_ms.empty() ? 0 : *std::max_element(restore_ms.begin(), restore_ms.end());
  state.counters["reads_median"] = median(reads);
  state.counters["last_read_median_ms"] = median(last_read_ms);
  state.counters["last_read_max_ms"] =
      last_read_ms.empty() ? 0 : *std::max_element(last_read_ms.begin(), last_read_ms.end());
}
BENCHMARK(PasteIntoAnApplicationOnKWin)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
