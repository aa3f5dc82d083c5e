// `show-overlay` sent by the core → the frame that draws the pill, in the
// real overlay page in WebKitGTK (needs an X display:
// scripts/test-env/20-desktop.sh). The page stamps the animation frame that
// follows the pill's change; both clocks are the machine's wall clock.
// Usage: overlay_paint_bench [SHOWS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wayland/session/native_windows.hpp"
#include "real_pages.hpp"

using namespace parlavo::real_pages;

namespace {

constexpr const char* kLabel = "recording_overlay";

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool pill_visible(RealPages& p) {
  return run_js(p.view(kLabel), "return document.querySelector('.pill.visible') !== null;") == true;
}

}  // namespace

int main(int argc, char** argv) {
  const int shows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "error: needs an X display (scripts/test-env/20-desktop.sh)\n");
    return 2;
  }
  if (!parlavo::fw::init_gtk_process("com.parlavo.bench", "Parlavo", parlavo::platform::wayland::native_wayland_windows())) return 1;
  RealPages pages;
  if (!pages.ready(kLabel, "document.querySelector('.pill')")) return 1;
  auto emit = [&](const char* name, const char* payload) {
    (void)pages.app->events().emit_to(kLabel, name, parlavo::fw::RawJson{payload});
  };
  // The first show once the page listens.
  if (!wait_until([&] {
        emit("show-overlay", R"("recording")");
        return wait_until([&] { return pill_visible(pages); }, 500ms);
      }))
    return 1;

  std::vector<double> delays;
  for (int i = 0; i < shows; ++i) {
    emit("hide-overlay", "null");
    if (!wait_until([&] { return !pill_visible(pages); })) return 1;
    (void)run_js(pages.view(kLabel), R"(
      window.__paintedAt = null;
      const observer = new MutationObserver(() => {
        if (!document.querySelector('.pill.visible')) return;
        observer.disconnect();
        requestAnimationFrame(() => { window.__paintedAt = performance.timeOrigin + performance.now(); });
      });
      observer.observe(document.body, { subtree: true, attributes: true, childList: true });)");
    const double sent = now_ms();
    emit("show-overlay", R"("recording")");
    json painted;
    if (!wait_until([&] {
          painted = run_js(pages.view(kLabel), "return window.__paintedAt;");
          return painted.is_number();
        }))
      return 1;
    delays.push_back(painted.get<double>() - sent);
  }
  std::sort(delays.begin(), delays.end());
  const auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<size_t>(q * delays.size()))]; };
  std::printf("shows=%zu median_ms=%.2f p90_ms=%.2f max_ms=%.2f\n", delays.size(), at(0.5), at(0.9), delays.back());
  return 0;
}
