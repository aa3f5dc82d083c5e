// One clipboard paste into fieldapp on the test display with the default
// delays (60 ms before, 60 ms after), run on a main loop as in the program:
// the paste's length and its phases as the paste logs them, the longest
// stretch in which the main loop could not run other work (a 1 ms loop
// timer ticks beside the paste: the median over the pastes of each one's
// longest gap, and the largest), and the time from the paste start and from
// its keystroke to the field showing the text, read through the
// accessibility bus by a thread that polls the field. Needs `. scripts/test-env/20-desktop.sh` and
// `. scripts/test-env/25-atspi.sh` first.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delivery/desktop_paste.hpp"
#include "delivery/dictation_count.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_queue.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/desktop.hpp"
#include "runtime/log.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/big_page.hpp"
#include "tests/delivery/desktop_apps.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace parlavo;
using namespace parlavo::delivery;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = "hello world ";

// The phases of the last "Clipboard paste phases" line, in ms.
class PhaseSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::array<const char*, 9> kNames{"pre",     "read", "write",     "settle", "probe",
                                                     "keys_up", "lock", "keystroke", "guard"};
  std::array<double, 9> last{};

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    if (text.rfind("Clipboard paste phases:", 0) != 0) return;
    std::sscanf(text.c_str(),
                "Clipboard paste phases: pre %lfms, read %lfms, write %lfms, settle %lfms, probe %lfms, keys up "
                "%lfms, lock %lfms, keystroke %lfms, guard %lfms",
                &last[0], &last[1], &last[2], &last[3], &last[4], &last[5], &last[6], &last[7], &last[8]);
  }
  void flush_() override {}
};

struct Desk {
  std::shared_ptr<SystemTimer> timer = std::make_shared<SystemTimer>();
  MainLoop loop;
  std::shared_ptr<MainLoopTimer> loop_timer =
      std::make_shared<MainLoopTimer>([this](Duration delay, std::function<void()> task) {
        loop.post_after(delay, std::move(task));
        return true;
      });
  std::shared_ptr<platform::Desktop> desktop = std::make_shared<platform::Desktop>();  // the X server's
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<PasteContext> context;
  settings::AppSettings settings;
  std::future<RestoreResult> restore;
  std::shared_ptr<FieldProbe> fields;  // null: the paste reads no field

  // The paste as the program puts it together on the X server's desktop.
  bool open() {
    if (!desktop->open_clipboard_service()) return false;
    auto factory = desktop->key_factory({});
    auto keys = desktop->open_key_simulator(factory);
    if (!keys) return false;
    settings.paste_method = settings::PasteMethod::CtrlV;
    DesktopPasteParts parts;
    parts.timer = timer;
    parts.loop = loop_timer;
    parts.settings = [this] { return settings; };
    parts.input = std::make_shared<InputState>(std::move(*keys), std::move(factory), timer);
    parts.fields = fields;
    parts.no_fields = fields == nullptr;
    parts.run_restore = [this](RestoreContext restore_context, RestoreJob job) -> Status {
      restore = std::async(std::launch::async, [restore_context = std::move(restore_context), job = std::move(job)] {
        return run_paste_restore(restore_context, job);
      });
      return {};
    };
    auto paste = make_desktop_paste(*desktop, std::move(parts));
    if (!paste) return false;
    context = std::move(paste->paste);
    clipboard = context->clipboard;
    return true;
  }
};

// Other work of the main loop: a tick every millisecond while a paste runs;
// the longest gap between ticks is the longest the loop was held.
struct Ticks {
  Clock::time_point last;
  double longest = 0;
  bool stop = false;
};

void tick(MainLoop& loop, const std::shared_ptr<Ticks>& ticks) {
  if (ticks->stop) return;
  const auto now = Clock::now();
  ticks->longest = std::max(ticks->longest, std::chrono::duration<double, std::milli>(now - ticks->last).count());
  ticks->last = now;
  loop.post_after(std::chrono::milliseconds(1), [&loop, ticks] { tick(loop, ticks); });
}

void ClipboardPaste(benchmark::State& state) {
  const char* display = std::getenv("PARLAVO_TEST_DISPLAY");
  if (!display || std::string(display) != "1") {
    state.SkipWithError("no test display: source scripts/test-env/20-desktop.sh and 25-atspi.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  auto sink = std::make_shared<PhaseSink>();
  log::add_sink(sink);
  Desk desk;
  auto app = test::FieldApp::start({});
  if (!desk.open() || !app) {
    state.SkipWithError("the desktop could not be opened");
    return;
  }
  auto probe = fields::AccessibleFieldProbe(test::bus_fields());
  auto field = probe.probe_focused_field({});
  if (!field) {
    state.SkipWithError("fieldapp's field is not readable");
    return;
  }
  log::set_level(spdlog::level::info);

  std::array<double, 9> phases{};
  double paste_ms = 0, shown_ms = 0, keystroke_to_shown_ms = 0;
  std::vector<double> longest_blocks;  // one per paste
  std::size_t shown = 0;
  for (auto _ : state) {
    // Watches the field from another thread for the next occurrence.
    const auto start = Clock::now();
    auto seen = std::async(std::launch::async, [&, before = shown]() -> std::optional<Clock::time_point> {
      const auto deadline = start + std::chrono::seconds(3);
      while (Clock::now() < deadline) {
        if (auto text = field->read_text(); text && count_dictation(*text, kText) > before) return Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      return std::nullopt;
    });
    std::optional<Status> pasted;
    Clock::time_point ended;
    auto ticks = std::make_shared<Ticks>();
    ticks->last = start;
    paste(*desk.context, kText, false, false, [&](Status outcome) {
      pasted = std::move(outcome);
      ended = Clock::now();
      ticks->stop = true;
      desk.loop.quit();
    });
    desk.loop.post_to_main([&] { tick(desk.loop, ticks); });
    if (!pasted) desk.loop.run();
    state.PauseTiming();
    const auto at = seen.get();
    if (!pasted || !*pasted || !at) {
      state.SkipWithError("the paste did not arrive");
      break;
    }
    ++shown;
    const auto last_gap = std::chrono::duration<double, std::milli>(ended - ticks->last).count();
    longest_blocks.push_back(std::max(ticks->longest, last_gap));
    paste_ms += std::chrono::duration<double, std::milli>(ended - start).count();
    const double to_field = std::chrono::duration<double, std::milli>(*at - start).count();
    shown_ms += to_field;
    double before_keystroke = 0;
    for (std::size_t i = 0; i < 7; ++i) before_keystroke += sink->last[i];  // pre .. lock
    keystroke_to_shown_ms += to_field - before_keystroke;
    for (std::size_t i = 0; i < phases.size(); ++i) phases[i] += sink->last[i];
    desk.restore.get();  // the next paste starts with no restore pending
    state.ResumeTiming();
  }
  log::remove_sink(sink);
  const double n = static_cast<double>(shown ? shown : 1);
  state.counters["paste_ms"] = paste_ms / n;
  std::sort(longest_blocks.begin(), longest_blocks.end());
  state.counters["loop_block_median_ms"] = longest_blocks.empty() ? 0 : longest_blocks[longest_blocks.size() / 2];
  state.counters["loop_block_max_ms"] = longest_blocks.empty() ? 0 : longest_blocks.back();
  state.counters["paste_to_field_ms"] = shown_ms / n;
  state.counters["keystroke_to_field_ms"] = keystroke_to_shown_ms / n;
  for (std::size_t i = 0; i < phases.size(); ++i) state.counters[PhaseSink::kNames[i]] = phases[i] / n;
}
BENCHMARK(ClipboardPaste)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The focused-field probe a paste makes before its keystroke, against a big
// accessibility tree: a GTK window with N labels above a focused entry
// (range 0: 2,010; 1: 20,010), or a page of 20,010 buttons above a focused
// text area in Chromium with its tree exported (range 2). Reports the
// probe's median time and how many probes found the field (the rest
// answered "unknown" at the time bound), and for reference the median time
// of one read of the found field's text in the same run.
void FocusedFieldProbeOnABigPage(benchmark::State& state) {
  const char* display = std::getenv("PARLAVO_TEST_DISPLAY");
  if (!display || std::string(display) != "1") {
    state.SkipWithError("no test display: source scripts/test-env/20-desktop.sh and 25-atspi.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  parlavo::testing::TempDir dir("parlavo-probe-bench");
  const int kind = static_cast<int>(state.range(0));
  // Up before the page, as in the program, which follows the focus from its
  // start: what took the focus before that is known only once searched for.
  auto bus = test::bus_fields();
  auto page = kind == 2 ? test::BigPage::open_chromium(dir.path(), 20'010)
                        : test::BigPage::open_gtk(kind == 0 ? 2'010 : 20'010);
  if (!page) {
    state.SkipWithError("the big page did not come up");
    return;
  }
  fields::AccessibleFieldProbe probe(bus);
  std::vector<double> times, reads;
  int found = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto field = probe.probe_focused_field({});
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!field) continue;
    ++found;
    const auto read_start = Clock::now();
    field->read_text();
    reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - read_start).count());
  }
  state.counters["probe_median_ms"] = median(times);
  state.counters["probe_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  state.counters["found"] = found;
  state.counters["read_median_ms"] = median(reads);
  state.counters["probe_per_read"] = median(reads) > 0 ? median(times) / median(reads) : 0;
}
BENCHMARK(FocusedFieldProbeOnABigPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The paste's own probe, timed, and what it found.
class TimedProbe final : public FieldProbe {
 public:
  explicit TimedProbe(std::shared_ptr<FieldProbe> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) override {
    const auto start = Clock::now();
    std::shared_ptr<ProbedField> field = inner_->probe_focused_field(exclusions);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    last = field;
    if (!field) return nullptr;
    return std::make_unique<Shared>(field);
  }
  std::vector<double> times;
  std::shared_ptr<ProbedField> last;

 private:
  struct Shared final : ProbedField {
    explicit Shared(std::shared_ptr<ProbedField> field) : field(std::move(field)) {}
    std::optional<std::string> read_text() override { return field->read_text(); }
    std::shared_ptr<ProbedField> field;
  };
  std::shared_ptr<FieldProbe> inner_;
};

// Pastes into a real application (range 0: gedit, 1: mousepad, 2: a GTK 4
// entry, 3: Firefox ESR, 4: Chromium with its tree exported, 5: LibreOffice
// Writer), each paste with the focused-field probe before its keystroke as
// in the program: how many of the pastes found the field and saw the
// dictation arrive in it, the probe's median and longest time, and for
// reference the median time of one read of the found field's text (a few
// bus calls to the same application) in the same run.
void FocusedFieldInAnApplication(benchmark::State& state) {
  const char* display = std::getenv("PARLAVO_TEST_DISPLAY");
  if (!display || std::string(display) != "1") {
    state.SkipWithError("no test display: source scripts/test-env/20-desktop.sh and 25-atspi.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  const auto kind = static_cast<test::DesktopAppKind>(state.range(0));
  state.SetLabel(test::desktop_app_name(kind));
  parlavo::testing::TempDir dir("parlavo-field-bench");
  auto bus = test::bus_fields();  // before the application, as for the big page
  auto app = test::DesktopApp::start(kind, dir.path() / "app", "start ");
  auto probe = std::make_shared<TimedProbe>(std::make_shared<fields::AccessibleFieldProbe>(bus));
  Desk desk;
  desk.fields = probe;
  if (!app || !desk.open()) {
    state.SkipWithError("the application is not installed or did not come up");
    return;
  }
  // The application's field is up once the bus shows it focused (whatever
  // way the probe then finds it).
  fields::AccessibleFieldProbe unhurried(bus, read_process_image_path, std::chrono::seconds(5));
  const auto ready_by = Clock::now() + std::chrono::seconds(90);
  for (;;) {
    auto field = unhurried.probe_focused_field({});
    if (field && field->read_text().value_or("").find("start") != std::string::npos) break;
    if (Clock::now() > ready_by) {
      state.SkipWithError("the bus never showed the application's field");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int found = 0, shown = 0;
  std::size_t before = 0;
  std::vector<double> reads;
  for (auto _ : state) {
    std::optional<Status> pasted;
    paste(*desk.context, kText, false, false, [&](Status outcome) {
      pasted = std::move(outcome);
      desk.loop.quit();
    });
    if (!pasted) desk.loop.run();
    state.PauseTiming();
    desk.restore.get();
    if (auto field = probe->last) {
      ++found;
      const auto start = Clock::now();
      const auto text = field->read_text();
      reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      const auto count = text ? count_dictation(*text, kText) : 0;
      if (count > before) ++shown;
      before = std::max(before, count);
    }
    state.ResumeTiming();
  }
  state.counters["found"] = found;
  state.counters["shown"] = shown;
  state.counters["probe_median_ms"] = median(probe->times);
  state.counters["probe_max_ms"] = probe->times.empty() ? 0 : *std::max_element(probe->times.begin(), probe->times.end());
  state.counters["read_median_ms"] = median(reads);
  state.counters["probe_per_read"] = median(reads) > 0 ? median(probe->times) / median(reads) : 0;
}
BENCHMARK(FocusedFieldInAnApplication)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
