#pragma once
// A GTK 3 window on the test display that adds and removes labels all the
// time: its new elements are announced on the accessibility bus without
// end, as a web page's or a busy program's are. For the tests and the
// benchmarks of what listens on that bus.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "runtime/error.hpp"
#include "tests/support/fieldapp/process.hpp"

namespace parlavo::test {

// Its program, for the system's Python with GTK 3.
constexpr const char* kBusyWindow =
    "import gi\n"
    "gi.require_version('Gtk', '3.0')\n"
    "from gi.repository import Gtk, GLib\n"
    "window = Gtk.Window(title='busy')\n"
    "box = Gtk.Box()\n"
    "window.add(box)\n"
    "window.show_all()\n"
    "def churn():\n"
    "    for child in box.get_children():\n"
    "        box.remove(child)\n"
    "    for i in range(20):\n"
    "        box.add(Gtk.Label(label=str(i)))\n"
    "    box.show_all()\n"
    "    return True\n"
    "def started():\n"
    "    GLib.timeout_add(5, churn)\n"
    "    print('ready', flush=True)\n"
    "    return False\n"
    "GLib.idle_add(started)\n"
    "Gtk.main()\n";

// Killed when its owner ends.
class BusyWindow {
 public:
  // Started and churning, or an error.
  static Result<std::unique_ptr<BusyWindow>> start() {
    int out[2];
    if (::pipe(out) != 0) return fail("no pipe");
    auto pid = process::spawn({"/usr/bin/python3", "-c", kBusyWindow}, process::own_environment(), -1, out[1]);
    ::close(out[1]);
    if (!pid) {
      ::close(out[0]);
      return std::unexpected(pid.error());
    }
    auto busy = std::unique_ptr<BusyWindow>(new BusyWindow(*pid));
    FILE* lines = ::fdopen(out[0], "r");
    char line[32] = {};
    const bool ready = lines && std::fgets(line, sizeof line, lines) && std::string_view(line) == "ready\n";
    if (lines) std::fclose(lines);
    if (!ready) return fail("the busy window did not start");
    return busy;
  }
  pid_t pid() const { return pid_; }
  ~BusyWindow() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  explicit BusyWindow(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace parlavo::test
