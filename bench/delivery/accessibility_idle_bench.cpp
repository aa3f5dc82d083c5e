// What listening on the accessibility bus costs while nothing is dictated,
// beside an application that adds and removes elements all the time (a GTK
// window changing 20 labels every 5 ms, as a busy web page does): the
// processor time of this process, whose accessibility thread is set up as
// the program sets it up, over the same seconds as the processor time of a
// second process that sets the library up as it comes and listens for the
// same focus events (the reference, in the same run), and of the busy
// window itself. Needs the test display and its accessibility bus:
// `. scripts/test-env/20-desktop.sh; . scripts/test-env/25-atspi.sh`.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/atspi/actor.hpp"
#include "tests/support/busy_window.hpp"
#include "tests/support/fieldapp/process.hpp"

namespace {

using namespace parlavo;
using namespace std::chrono_literals;

constexpr std::string_view kLibraryAsItComes = "--library-as-it-comes";
constexpr const char* kFocusEvents[] = {"object:state-changed:focused", "focus:", "window:activate",
                                        "window:deactivate"};

// The reference process: the library set up with its defaults, listening
// for the focus events, until it is killed.
int run_library_as_it_comes() {
  atspi_init();
  const auto ignore = [](AtspiEvent* event, void*) { g_boxed_free(ATSPI_TYPE_EVENT, event); };
  AtspiEventListener* listener = atspi_event_listener_new(ignore, nullptr, nullptr);
  for (const char* type : kFocusEvents) atspi_event_listener_register(listener, type, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  atspi_event_main();
  return 0;
}

// Processor time of process `pid` so far (user and system), from its stat
// line; that of this process for 0.
std::chrono::microseconds cpu_time(pid_t pid) {
  if (pid == 0) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](timeval t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
  }
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos) return {};
  std::istringstream fields(line.substr(end_of_name + 2));
  std::string field;
  long long ticks = 0;
  // Fields 3 to 15 follow the name; user time is the 14th, system the 15th.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoll(field);
  }
  return std::chrono::microseconds(ticks * 1'000'000 / ::sysconf(_SC_CLK_TCK));
}

class Reference {
 public:
  Reference() {
    int out[2];
    if (::pipe(out) != 0) return;
    auto pid = test::process::spawn({"/proc/self/exe", std::string(kLibraryAsItComes)},
                                    test::process::own_environment(), -1, out[1]);
    ::close(out[1]);
    if (pid) pid_ = *pid;
    char line[16] = {};
    ready_ = pid && ::read(out[0], line, sizeof line - 1) > 0 && std::string_view(line) == "ready\n";
    ::close(out[0]);
  }
  ~Reference() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

void IdleBesideABusyWindow(benchmark::State& state) {
  if (std::getenv("PARLAVO_TEST_ATSPI") == nullptr) {
    state.SkipWithError("no accessibility bus: source scripts/test-env/20-desktop.sh and 25-atspi.sh");
    return;
  }
  auto actor = platform::atspi::AtspiActor::process_actor();
  Reference reference;
  if (!reference.ready()) {
    state.SkipWithError("the reference process did not start");
    return;
  }
  auto busy = test::BusyWindow::start();
  if (!busy) {
    state.SkipWithError(busy.error().message.c_str());
    return;
  }
  // The window's first elements, and the registry telling it who listens.
  std::this_thread::sleep_for(1s);
  constexpr auto kMeasured = 3s;
  double own = 0, library = 0, window = 0;
  for (auto _ : state) {
    const auto own0 = cpu_time(0), library0 = cpu_time(reference.pid()), window0 = cpu_time((*busy)->pid());
    std::this_thread::sleep_for(kMeasured);
    const auto per_second = [&](std::chrono::microseconds from, std::chrono::microseconds to) {
      return std::chrono::duration<double, std::milli>(to - from).count() /
             std::chrono::duration<double>(kMeasured).count();
    };
    own = per_second(own0, cpu_time(0));
    library = per_second(library0, cpu_time(reference.pid()));
    window = per_second(window0, cpu_time((*busy)->pid()));
  }
  state.counters["own_cpu_ms_per_s"] = own;
  state.counters["library_default_cpu_ms_per_s"] = library;
  state.counters["busy_window_cpu_ms_per_s"] = window;
  state.counters["own_to_library_default"] = library > 0 ? own / library : 0;
}
BENCHMARK(IdleBesideABusyWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kLibraryAsItComes) return run_library_as_it_comes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
