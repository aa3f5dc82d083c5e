// Start-up and idle memory of the GTK host: the time from process start to
// the main page's first contentful paint, and the proportional set size of
// the whole idle process tree (this process, its web and network processes)
// with the three windows created, the overlays hidden. Needs an X display:
//   . scripts/test-env/20-desktop.sh; build/bin/fw_gtk_start_bench [idle seconds]

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "fw_gtk_fixture_context/embedded_context.hpp"
#include "platform/api/window_handles.hpp"
#include "platform/wayland/session/native_windows.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"

namespace fs = std::filesystem;
using namespace parlavo;
using namespace parlavo::fw;

namespace {

// Wall-clock time rather than a steady clock, since it is compared with the boot time in
// /proc/stat and with the page's performance.timeOrigin, which both count from the epoch.
double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When this process started, in milliseconds since the epoch (to the clock
// tick of /proc).
double process_start_epoch_ms() {
  std::ifstream stat_file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat_file)), {});
  // The second field is the process name in parentheses and may itself hold spaces or ')'. Reading
  // from behind the last ')' avoids that; the first field read is then number 3, where the loop
  // below starts.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  std::ifstream proc_stat("/proc/stat");
  std::string line;
  double boot_s = 0;
  while (std::getline(proc_stat, line))
    if (line.starts_with("btime ")) boot_s = std::stod(line.substr(6));
  // The start is counted in clock ticks since boot: at 100 ticks a second, 12345 ticks add 123,450
  // ms to the boot time.
  return boot_s * 1000.0 + static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Maps each process id to its parent's, as a snapshot of /proc from which main picks out its own
// descendants.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), {});
    const auto close = text.rfind(')');
    // A process can end between the listing and the read. Its text is then empty, no ')' is found,
    // and it is left out.
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

// Proportional size splits each shared page among the processes that map it, so the values of a
// tree can be added up without counting shared libraries several times. Gives 0 if the file can't
// be read or has no such line.
long pss_kib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    // Drops the rest of a line whose first word is not the key, so that the next read starts at a
    // line's beginning.
    std::getline(rollup, unit);
  }
  return 0;
}

std::string process_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const double started = process_start_epoch_ms();
  const double entered = now_epoch_ms();
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!init_gtk_process("com.parlavo.bench", "Parlavo", platform::wayland::native_wayland_windows())) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const double gtk_ready = now_epoch_ms();
  char pattern[] = "/tmp/fw-gtk-bench.XXXXXX";
  // A new profile and cache for every run, so no run profits from what an earlier one cached.
  const fs::path root = mkdtemp(pattern);
  auto executor = std::make_shared<Executor>();
  static const EmbeddedContext embedded = gtk_fixture::embedded_context();
  GtkHostOptions options;
  options.web.data_directory = root / "profile";
  options.web.cache_directory = root / "cache";
  options.web.pages = std::make_shared<PageProtocol>(
      embedded.assets, PageProtocolOptions{embedded.config.security.csp, gtk_local_origins()});
  options.web.runtime = std::make_shared<ExecutorRuntime>(executor);
  options.present_time = platform::present_time;
  auto host = GtkHost::create(std::move(options));
  if (!host) return 1;
  // Kept because the next statement moves the owning pointer into the builder, while the windows
  // are still to be created through the host.
  GtkHost* gtk = host->get();
  AppBuilder builder(std::move(*host), std::make_shared<ExecutorRuntime>(executor));
  AppContext context;
  context.access = std::make_shared<const AccessTable>(generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) return 1;

  WindowOptions main{.label = "main", .page = "/", .title = "Parlavo", .inner_size = {1100, 720},
                     .min_inner_size = SizeLogical{860, 560}};
  main.visible = true;
  WindowOptions overlay{.label = "recording_overlay", .page = "src/overlay/index.html", .title = "Recording",
                        .inner_size = {344, 52}, .min_inner_size = {}};
  overlay.decorations = overlay.resizable = overlay.focusable = false;
  overlay.transparent = overlay.always_on_top = overlay.skip_taskbar = true;
  // Copied after the overlay's flags are set, so the notice window takes them over; only label,
  // page and size differ.
  WindowOptions notice = overlay;
  notice.label = "notice_overlay";
  notice.page = "src/notice/index.html";
  notice.inner_size = {364, 174};
  for (const auto& o : {main, overlay, notice}) (void)gtk->create_window(o);
  const double windows_created = now_epoch_ms();
  // Static because the signal handler must convert to a plain C function pointer and so cannot
  // capture. first_paint reaches it through the user data instead.
  static double load_finished = 0;

  // The page reports its first contentful paint (Paint Timing) once loaded.
  double first_paint = 0;
  g_signal_connect(gtk->web_view("main"), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    load_finished = now_epoch_ms();
    // The script runs as the body of an async function, which allows the await: it takes the paint
    // entry if there is one, else waits for it with a buffered observer. timeOrigin + startTime is
    // epoch milliseconds, comparable with `started`.
    webkit_web_view_call_async_javascript_function(
        view,
        "const e = performance.getEntriesByName('first-contentful-paint')[0] || await new Promise(r => "
        "new PerformanceObserver(l => r(l.getEntries()[0])).observe({ type: 'paint', buffered: true }));"
        "return performance.timeOrigin + e.startTime;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer out) {
          // A failed script gives null, and -1 is stored. As the wait below runs while the value
          // is 0, this ends it too, and the report then shows -1.
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            *static_cast<double*>(out) = jsc_value_to_double(value);
            g_object_unref(value);
          } else {
            *static_cast<double*>(out) = -1;
          }
        },
        data);
  }), &first_paint);
  while (first_paint == 0) g_main_context_iteration(nullptr, TRUE);

  // Idle, then the memory of the whole tree.
  const double idle_until = now_epoch_ms() + idle_seconds * 1000.0;
  // A blocking iteration returns only once something was dispatched. The tick wakes the loop every
  // 100 ms so that the deadline is checked even when the windows are quite idle.
  const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (now_epoch_ms() < idle_until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);

  const auto tree_parents = parents();
  std::set<int> tree{getpid()};
  // Repeats until a pass adds nothing, as the map is in pid order and a child can have a lower pid
  // than its parent. With 500 as this process, 40 its child and 30 the child of 40, the first pass
  // adds 40 and the second 30.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : tree_parents)
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
  }
  nlohmann::ordered_json report;
  report["start_to_first_paint_ms"] = first_paint > 0 ? first_paint - started : -1;
  report["start_to_main_ms"] = entered - started;
  report["start_to_gtk_ready_ms"] = gtk_ready - started;
  report["start_to_windows_created_ms"] = windows_created - started;
  report["start_to_load_finished_ms"] = load_finished - started;
  long total = 0;
  for (int pid : tree) {
    const long kib = pss_kib(pid);
    total += kib;
    report["processes"].push_back({{"pid", pid}, {"name", process_name(pid)}, {"pss_mib", kib / 1024.0}});
  }
  report["idle_seconds"] = idle_seconds;
  report["total_pss_mib"] = total / 1024.0;
  std::printf("%s\n", report.dump(2).c_str());
  // _exit below does not flush stdio buffers, so a report sent to a pipe or file would be lost
  // without this.
  std::fflush(stdout);
  // The web context ends its network process, which would otherwise write
  // the profile again after it was removed.
  app->reset();
  executor.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  // Ends at once, without running exit handlers or static destructors.
  _exit(0);
}
