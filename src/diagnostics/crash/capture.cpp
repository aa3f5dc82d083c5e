#include "diagnostics/crash/capture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "diagnostics/crash/report.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::diagnostics::crash {

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct PanicInfo {
  std::string message;
  std::string location;
};
thread_local std::optional<PanicInfo> t_panic;

// Prepared once at installation; read by the handlers.
struct CaptureState {
  std::filesystem::path dir;
  std::string version;
  int dir_fd = -1;
  char version_c[128] = {};
  std::terminate_handler previous_terminate = nullptr;
  struct sigaction previous[NSIG] = {};
};

CaptureState* g_state = nullptr;
std::once_flag g_installed;
std::atomic<bool> g_terminate_reported{false};
std::atomic<bool> g_signal_handling{false};

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::optional<std::string> thread_for_report() {
  const std::string& name = current_thread_name();
  if (!name.empty()) return name;
  if (is_main_thread()) return std::string("main");
  return std::nullopt;
}

void on_terminate() {
  std::string message = "panic with a non-text payload";
  std::optional<std::string> location;
  if (t_panic) {
    message = t_panic->message;
    location = t_panic->location;
  } else if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& text) {
      message = text;
    } catch (const char* text) {
      message = text;
    } catch (...) {
    }
  }
  if (g_state && !g_terminate_reported.exchange(true)) {
    const SystemClock clock;
    const auto report = new_report(clock, CrashKind::panic, g_state->version, message,
                                   location ? std::optional<std::string_view>(*location) : std::nullopt,
                                   thread_for_report());
    (void)write_report(g_state->dir, report);
  }
  if (g_state && g_state->previous_terminate) g_state->previous_terminate();
  std::abort();
}

// --- async-signal-safe report writing ---------------------------------------

struct SignalBuffer {
  char text[4096];
  std::size_t size = 0;
  void add(const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
  }
  void add_char(char c) {
    if (size < sizeof text) text[size++] = c;
  }
  void add_unsigned(std::uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 || n < min_digits);
    while (n > 0) add_char(digits[--n]);
  }
  void add_hex(std::uintptr_t value) {
    add("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value > 0);
    while (n > 0) add_char(digits[--n]);
  }
  // A JSON string, escaped as the report writer escapes.
  void add_json_string(const char* s) {
    add_char('"');
    for (; *s; ++s) {
      const auto c = static_cast<unsigned char>(*s);
      switch (c) {
        case '"': add("\\\""); break;
        case '\\': add("\\\\"); break;
        case '\b': add("\\b"); break;
        case '\f': add("\\f"); break;
        case '\n': add("\\n"); break;
        case '\r': add("\\r"); break;
        case '\t': add("\\t"); break;
        default:
          if (c < 0x20) {
            add("\\u00");
            add_char("0123456789abcdef"[c >> 4]);
            add_char("0123456789abcdef"[c & 0xF]);
          } else {
            add_char(static_cast<char>(c));
          }
      }
    }
    add_char('"');
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void add_utc(SignalBuffer& out, std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  out.add_unsigned(static_cast<std::uint64_t>(date.year), 4);
  out.add_char('-');
  out.add_unsigned(date.month, 2);
  out.add_char('-');
  out.add_unsigned(date.day, 2);
  out.add_char('T');
  out.add_unsigned(static_cast<std::uint64_t>(in_day / 3600), 2);
  out.add_char(':');
  out.add_unsigned(static_cast<std::uint64_t>(in_day / 60 % 60), 2);
  out.add_char(':');
  out.add_unsigned(static_cast<std::uint64_t>(in_day % 60), 2);
  out.add_char('Z');
}

void write_signal_report(int sig, const void* address) {
  const CaptureState& state = *g_state;
  const std::uint32_t sequence = next_report_sequence();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto millis = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1000000);

  SignalBuffer id;
  id.add_unsigned(millis);
  id.add("-panic-");
  id.add_unsigned(sequence);
  id.add_char('\0');

  SignalBuffer message;
  message.add("fatal signal ");
  message.add(signal_name(sig));
  message.add(" (address ");
  message.add_hex(reinterpret_cast<std::uintptr_t>(address));
  message.add_char(')');
  message.add_char('\0');

  const char* name = current_thread_name_signal_safe();
  const bool named = name[0] != '\0';
  const bool main = !named && is_main_thread();

  SignalBuffer json;
  json.add("{\n  \"id\": ");
  json.add_json_string(id.text);
  json.add(",\n  \"kind\": \"panic\",\n  \"at\": \"");
  add_utc(json, now.tv_sec);
  json.add("\",\n  \"app_version\": ");
  json.add_json_string(state.version_c);
  json.add(",\n  \"message\": ");
  json.add_json_string(message.text);
  json.add(",\n  \"location\": null,\n  \"thread\": ");
  if (named) {
    json.add_json_string(name);
  } else if (main) {
    json.add("\"main\"");
  } else {
    json.add("null");
  }
  json.add("\n}");

  SignalBuffer temp;
  temp.add(".");
  temp.add(id.text);
  temp.add(".json.signal.tmp");
  temp.add_char('\0');
  SignalBuffer final_name;
  final_name.add(id.text);
  final_name.add(".json");
  final_name.add_char('\0');

  const int fd = ::openat(state.dir_fd, temp.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < json.size) {
    const ssize_t n = ::write(fd, json.text + done, json.size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done == json.size) {
    ::renameat(state.dir_fd, temp.text, state.dir_fd, final_name.text);
  } else {
    ::unlinkat(state.dir_fd, temp.text, 0);
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // One report per process: the first fatal signal writes; an abort that
  // follows a terminate report adds none.
  if (g_state && !g_signal_handling.exchange(true) && !(sig == SIGABRT && g_terminate_reported.load())) {
    write_signal_report(sig, info ? info->si_addr : nullptr);
  }
  // Hand over to what was there before, so exit status, core dumps and
  // sanitizer reports stay as they were.
  ::sigaction(sig, &g_state->previous[sig], nullptr);
  errno = saved_errno;
  ::raise(sig);
}

}  // namespace

Status install_crash_capture(const std::filesystem::path& dir, std::string app_version) {
  Status result;
  bool ran = false;
  std::call_once(g_installed, [&] {
    ran = true;
    auto state = std::make_unique<CaptureState>();
    state->dir = dir;
    state->version = std::move(app_version);
    state->dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->dir_fd < 0) {
      result = fail(std::string("the crash directory could not be opened: ") + std::strerror(errno));
      return;
    }
    std::strncpy(state->version_c, state->version.c_str(), sizeof state->version_c - 1);
    ensure_alternate_signal_stack();
    // Lives for the rest of the process: the handlers read it at any time.
    g_state = state.release();
    g_state->previous_terminate = std::set_terminate(on_terminate);
    for (const int sig : kFatalSignals) {
      struct sigaction action {};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, &g_state->previous[sig]);
    }
  });
  if (!ran) return {};
  return result;
}

void panic(std::string message, std::source_location where) {
  t_panic = PanicInfo{std::move(message), std::string(where.file_name()) + ":" + std::to_string(where.line())};
  std::terminate();
}

}  // namespace parlavo::diagnostics::crash
