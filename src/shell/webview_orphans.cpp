/*
 * Finds and kills browser helper processes whose parent ids lead back to the previous run. The
 * start-up overload takes that run's id from the running marker and hands it to the other
 * end_leftovers, which checks that the run has ended, lists the processes, collects the matching
 * ones and terminates them. This logic sees only the ProcessTable interface; ProcProcessTable
 * supplies the entries by parsing the process folders.
 */
#include "shell/webview_orphans.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "diagnostics/crash/marker.hpp"
#include "diagnostics/crash/report.hpp"
#include "runtime/log.hpp"

namespace parlavo::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kWebviewOrphansTarget = "parlavo_app_lib::webview_orphans";

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 32 bits: 12a, an empty string and 4294967296 give
  // nothing. list relies on this to tell process folders from other names in /proc.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A /proc file, whole; empty when it cannot be read. Read with the system's
// calls: a process that ends between the open and the read fails the read
// (ESRCH), which a file stream reports by throwing.
std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Drops what was read so far, so callers see a whole file or an empty string.
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; the name may hold spaces
// and parentheses, so the fields after it are found from the last ')'.
struct StatFields {
  std::string comm;
  char state = '?';
  std::uint32_t ppid = 0;
};

// For "812 (a) b) S 7 ..." the first '(' and the last ')' enclose the name "a) b"; two characters
// past the last ')' stands the state S, and two more on begins the parent id 7. Text too short for
// a state, or a parent id that is no number, gives nothing.
std::optional<StatFields> read_stat(const fs::path& dir) {
  const std::string text = read_file(dir / "stat");
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= text.size())
    return std::nullopt;
  StatFields fields;
  fields.comm = text.substr(open + 1, close - open - 1);
  std::string_view rest = std::string_view(text).substr(close + 2);
  fields.state = rest.front();
  rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
  auto ppid = parse_pid(rest.substr(0, rest.find(' ')));
  if (!ppid) return std::nullopt;
  fields.ppid = *ppid;
  return fields;
}

// The executable's file name: from the exe link (whole, unlike the 15-byte
// comm), else the first argument, else comm.
std::string executable_name(const fs::path& dir, const StatFields& stat) {
  std::error_code ec;
  std::string target = fs::read_symlink(dir / "exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to the link when the file has been removed or replaced, as an update
  // does while the program runs; with it the name would match no browser process.
  if (!ec && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  if (!ec && !target.empty()) return fs::path(target).filename().string();
  const std::string cmdline = read_file(dir / "cmdline");
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  if (!first.empty()) return fs::path(first).filename().string();
  return stat.comm;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

std::vector<ProcessEntry> ProcProcessTable::list() {
  std::vector<ProcessEntry> processes;
  std::error_code ec;
  // The error_code forms keep a failing directory read from throwing; the loop then stops and what
  // was gathered so far is returned.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_pid(it->path().filename().string());
    if (!pid) continue;
    auto stat = read_stat(it->path());
    if (!stat) continue;  // ended while the table was read
    processes.push_back({executable_name(it->path(), *stat), *pid, stat->ppid});
  }
  return processes;
}

bool ProcProcessTable::is_alive(std::uint32_t pid) {
  auto stat = read_stat(root_ / std::to_string(pid));
  // A zombie has ended; only its parent has not collected it yet.
  return stat && stat->state != 'Z' && stat->state != 'X';
}

ProcessTable::Termination ProcProcessTable::terminate(std::uint32_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return Termination::CannotOpen;
  const long sent = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
  // Ended means that the kernel accepted the signal; nothing here waits until the process is gone.
  return sent == 0 ? Termination::Ended : Termination::CannotEnd;
}

bool is_browser_process_name(std::string_view name) {
  return std::ranges::any_of(kBrowserProcessNames,
                             [&](std::string_view browser) { return ascii_iequal(name, browser); });
}

// Walks down from root with a stack of parents still to be searched. With root 100, browser
// processes 101 and 102 under it and 103 under 101, the result is 101, 102, 103. A process with
// another name is neither collected nor searched, so browser processes below it are not reached.
std::vector<std::uint32_t> collect_leftovers(const std::vector<ProcessEntry>& processes, std::uint32_t root) {
  std::vector<std::uint32_t> collected;
  std::vector<std::uint32_t> work{root};
  while (!work.empty()) {
    const std::uint32_t parent = work.back();
    work.pop_back();
    for (const auto& process : processes) {
      if (process.ppid != parent || !is_browser_process_name(process.name)) continue;
      // Each id is taken once, which also ends the walk if the parent ids form a loop.
      if (std::ranges::find(collected, process.pid) != collected.end()) continue;
      collected.push_back(process.pid);
      work.push_back(process.pid);
    }
  }
  return collected;
}

void end_leftovers(std::optional<std::uint32_t> previous_pid, std::uint32_t own_pid, ProcessTable& table) {
  // An id equal to our own does not point to another run: execv, for one, keeps the process id.
  if (!previous_pid || *previous_pid == own_pid) return;
  auto logger = log::get(kWebviewOrphansTarget);
  // Any live process with this id counts, even an unrelated one that reused it; the clean-up then
  // does nothing.
  if (table.is_alive(*previous_pid)) {
    logger->info("webview: the previous run ({}) is still alive; its browser processes are left alone", *previous_pid);
    return;
  }
  const auto collected = collect_leftovers(table.list(), *previous_pid);
  if (collected.empty()) {
    logger->info("webview: the previous run ({}) left no browser processes behind", *previous_pid);
    return;
  }
  std::size_t ended = 0;
  for (std::uint32_t pid : collected) {
    switch (table.terminate(pid)) {
      case ProcessTable::Termination::Ended:
        ++ended;
        break;
      case ProcessTable::Termination::CannotOpen:
        logger->warn("webview: leftover browser process {} could not be opened", pid);
        break;
      case ProcessTable::Termination::CannotEnd:
        logger->warn("webview: leftover browser process {} could not be ended", pid);
        break;
    }
  }
  logger->warn(
      "webview: the previous run ({}) ended without shutting down and left {} browser process(es) holding the window "
      "profile; ended {} of them before building the window",
      *previous_pid, collected.size(), ended);
}

void end_leftovers(const std::optional<fs::path>& app_data_dir, ProcessTable& table) {
  if (!app_data_dir) return;
  auto marker = diagnostics::crash::read_running_marker(*app_data_dir / diagnostics::crash::kCrashDirName);
  if (!marker) return;
  end_leftovers(marker->pid, static_cast<std::uint32_t>(::getpid()), table);
}

}  // namespace parlavo::shell
