// Processor time the web process spends drawing the recording overlay per
// dictation, in the real overlay page in WebKitGTK with the main window
// hidden (needs an X display: scripts/test-env/20-desktop.sh; without a GPU
// the composited overlay is drawn by Mesa's software renderer, as on such a
// desktop). Each dictation: "starting" for 0.3 s, "recording" for 8.1 s with
// a microphone level frame of 16 bands every 33 ms (the core's throttle;
// speech from 1 s to 6.6 s, a quiet room around it),
// "transcribing" for 0.5 s, "processing" for 0.3 s, then the hide and 1 s
// after it. The figure is the user and system time of the web processes
// over the dictations (from /proc), divided by their number.
// To take the figure apart: OVERLAY_BENCH_LEVELS=flat sends level frames
// that draw nothing (all bands 0: the delivery alone), =none sends none
// (the states alone), =off sends no event at all (the idle page);
// OVERLAY_BENCH_SCRIPT is run in the overlay page before the dictations
// (a script that switches a part of the drawing off, say).
// Usage: [OVERLAY_BENCH_LEVELS=speech|flat|none|off] [OVERLAY_BENCH_SCRIPT=JS] overlay_cpu_bench [DICTATIONS]

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "real_pages.hpp"

using namespace parlavo::real_pages;

namespace {

constexpr const char* kLabel = "recording_overlay";

// The field after the command name in /proc/<pid>/stat, counted from 1 as
// proc(5) counts them (the name may hold spaces: read past its ')').
std::vector<std::string> stat_fields(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string line;
  std::getline(file, line);
  const auto close = line.rfind(')');
  std::vector<std::string> fields{"", "", ""};
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  while (rest >> field) fields.push_back(field);
  return fields;  // fields[3] is the state, as proc(5)'s third
}

// User and system seconds of this process's web processes.
double web_process_seconds() {
  const std::string self = std::to_string(getpid());
  double seconds = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with("WebKitWebProces")) continue;
    const auto fields = stat_fields(pid);
    if (fields.size() < 16 || fields[4] != self) continue;
    seconds += (std::stod(fields[14]) + std::stod(fields[15])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(proc);
  return seconds;
}

// Runs the main loop for `duration`, calling `tick` every `every`.
template <class Tick>
void run_for(std::chrono::milliseconds duration, std::chrono::milliseconds every, Tick tick) {
  const auto end = std::chrono::steady_clock::now() + duration;
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    if (std::chrono::steady_clock::now() >= next) {
      tick();
      next += every;
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int dictations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "error: needs an X display (scripts/test-env/20-desktop.sh)\n");
    return 2;
  }
  parlavo::fw::prepare_web_process_environment();
  if (!parlavo::fw::init_gtk_process("com.parlavo.bench", "Parlavo")) return 1;
  RealPages pages;
  if (!pages.ready(kLabel, "document.querySelector('.pill')")) return 1;
  if (!pages.ready("main", "document.body")) return 1;
  (void)pages.host->hide("main");
  (void)pages.host->hide("notice_overlay");
  const std::string levels = std::getenv("OVERLAY_BENCH_LEVELS") ? std::getenv("OVERLAY_BENCH_LEVELS") : "speech";
  if (levels != "speech" && levels != "flat" && levels != "none" && levels != "off") {
    std::fprintf(stderr, "error: OVERLAY_BENCH_LEVELS is speech, flat, none or off\n");
    return 2;
  }
  auto emit = [&](const char* name, const std::string& payload) {
    if (levels == "off") return;
    (void)pages.app->events().emit_to(kLabel, name, parlavo::fw::RawJson{payload});
  };
  auto nothing = [] {};
  run_for(2s, 100ms, nothing);  // the pages settle
  if (const char* script = std::getenv("OVERLAY_BENCH_SCRIPT"))
    std::fprintf(stderr, "page script: %s\n", run_js(pages.view(kLabel), script).dump().c_str());

  std::vector<double> per_dictation;
  std::size_t frame = 0;
  auto level = [&] {
    // Speech-like bands: a syllable rhythm of about 4 Hz over a spectrum
    // falling with the band, after a second of a quiet room and before the
    // last 1.5 s of it (the user waits before and after speaking).
    const double at = static_cast<double>(frame % 245) * 0.033;
    const bool speaking = at >= 1.0 && at < 6.6;
    std::string payload = "[";
    const double syllable = speaking ? 0.5 + 0.5 * std::sin(static_cast<double>(frame) * 0.033 * 2 * M_PI * 4) : 0.002;
    ++frame;
    for (int band = 0; band < 16; ++band) {
      const double value = syllable * std::exp(-band / 6.0) * (0.8 + 0.2 * std::sin(frame * 1.7 + band));
      payload += (band ? "," : "") + std::to_string(value);
    }
    emit("mic-level", payload + "]");
  };
  auto flat = [&] { emit("mic-level", "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"); };
  for (int i = 0; i < dictations; ++i) {
    const double before = web_process_seconds();
    frame = 0;
    emit("show-overlay", R"("starting")");
    run_for(300ms, 100ms, nothing);
    emit("show-overlay", R"("recording")");
    if (levels == "speech") run_for(8100ms, 33ms, level);
    else if (levels == "flat") run_for(8100ms, 33ms, flat);
    else run_for(8100ms, 33ms, nothing);
    emit("show-overlay", R"("transcribing")");
    run_for(500ms, 100ms, nothing);
    emit("show-overlay", R"("processing")");
    run_for(300ms, 100ms, nothing);
    emit("hide-overlay", "null");
    run_for(1000ms, 100ms, nothing);
    per_dictation.push_back(web_process_seconds() - before);
    std::fprintf(stderr, "dictation %d: %.2f s of processor in the web process\n", i, per_dictation.back());
  }
  std::sort(per_dictation.begin(), per_dictation.end());
  std::printf("dictations=%zu median_cpu_s=%.3f max_cpu_s=%.3f\n", per_dictation.size(),
              per_dictation[per_dictation.size() / 2], per_dictation.back());
  return 0;
}
