// Time from an XTest key press (ctrl+space) to the shortcut handler's call,
// for the hook backend and the framework backend, over N presses (default
// 200): prints the median and the 99th percentile of each.
//
//   . scripts/test-env/20-desktop.sh; build/bin/shortcut_latency_bench [N]

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/core/main_thread.hpp"
#include "platform/x11/x11_hook.hpp"
#include "platform/x11/x11_shortcuts.hpp"
#include "runtime/main_loop.hpp"
#include "shortcuts/framework_backend.hpp"
#include "shortcuts/hook_backend.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using parlavo::shortcuts::ShortcutEventHandler;

// Presses land in the handler; the bench waits for each one.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable cv;
  int presses = 0;
  Clock::time_point last;

  ShortcutEventHandler handler() {
    return [this](std::string_view, std::string_view, bool pressed) {
      if (!pressed) return;
      std::lock_guard lock(mutex);
      ++presses;
      last = Clock::now();
      cv.notify_all();
    };
  }
};

struct Keyboard {
  Display* display = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (display) XCloseDisplay(display);
  }
  void key(KeySym sym, bool down) const {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, 0);
  }
};

// One press of ctrl+space; `wait` returns when the handler has seen press
// number `n` (false after a second). The time runs from the key press (the
// request flushed) to the handler's call.
template <class Wait>
std::vector<double> measure(int count, Arrivals& arrivals, const Wait& wait) {
  Keyboard keyboard;
  std::vector<double> micros;
  for (int i = 1; i <= count; ++i) {
    keyboard.key(XK_Control_L, true);
    XSync(keyboard.display, False);
    const auto start = Clock::now();
    keyboard.key(XK_space, true);
    XFlush(keyboard.display);
    if (!wait(i)) {
      std::fprintf(stderr, "press %d never arrived\n", i);
      std::exit(1);
    }
    keyboard.key(XK_space, false);
    keyboard.key(XK_Control_L, false);
    XSync(keyboard.display, False);
    std::lock_guard lock(arrivals.mutex);
    micros.push_back(std::chrono::duration<double, std::micro>(arrivals.last - start).count());
  }
  return micros;
}

void report(const char* name, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("%s: presses=%zu median=%.0f us p99=%.0f us\n", name, micros.size(), at(0.5), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  {
    Arrivals arrivals;
    auto backend =
        parlavo::shortcuts::HookBackend::start(parlavo::platform::x11::x11_hook_factory(), arrivals.handler());
    if (!backend) {
      std::fprintf(stderr, "%s\n", backend.error().message.c_str());
      return 1;
    }
    parlavo::settings::ShortcutBinding binding{"transcribe", "", "", "ctrl+space", "ctrl+space"};
    if (!(*backend)->register_binding(binding)) return 1;
    report("hook backend", measure(count, arrivals, [&](int n) {
             std::unique_lock lock(arrivals.mutex);
             return arrivals.cv.wait_for(lock, std::chrono::seconds(1), [&] { return arrivals.presses >= n; });
           }));
  }
  {
    Arrivals arrivals;
    GMainContext* context = g_main_context_new();
    parlavo::MainLoop loop(context);
    g_main_context_unref(context);
    parlavo::fw::MainThread main_thread(loop);
    auto service = parlavo::platform::x11::X11GlobalShortcuts::open(main_thread);
    if (!service) {
      std::fprintf(stderr, "%s\n", service.error().message.c_str());
      return 1;
    }
    parlavo::settings::ShortcutBinding binding{"transcribe", "", "", "ctrl+space", "ctrl+space"};
    if (!parlavo::shortcuts::register_global_shortcut(**service, binding, arrivals.handler())) return 1;
    // The service hands events to the main thread, which this thread runs.
    report("framework backend", measure(count, arrivals, [&](int n) {
             const auto deadline = Clock::now() + std::chrono::seconds(1);
             while (Clock::now() < deadline) {
               {
                 std::lock_guard lock(arrivals.mutex);
                 if (arrivals.presses >= n) return true;
               }
               g_main_context_iteration(loop.context(), TRUE);
             }
             return false;
           }));
  }
  return 0;
}
