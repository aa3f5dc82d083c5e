/*
 * Checks that browser processes left by a crashed run are found, ended and logged, and that those
 * of a run still alive are left alone. The search tests feed end_leftovers from FakeProcessTable,
 * whose list is fixed data and whose terminate() only records the attempt. The ProcProcessTable
 * tests read the real /proc or a folder laid out like it, and fork children where they need a
 * process to end. Where the previous pid comes from the running marker, that file has to be on
 * disk before end_leftovers is called.
 */
#include "shell/webview_orphans.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "diagnostics/crash/marker.hpp"
#include "diagnostics/crash/report.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::shell {
namespace {

namespace fs = std::filesystem;
using parlavo::testing::LogCapture;
using Termination = ProcessTable::Termination;

constexpr std::uint32_t kOwnPid = 5000;
constexpr std::uint32_t kPrevious = 100;

class FakeProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> processes;
  std::set<std::uint32_t> alive;
  std::map<std::uint32_t, Termination> failures;
  std::vector<std::uint32_t> terminated;  // every attempt, in order
  bool listed = false;

  std::vector<ProcessEntry> list() override {
    listed = true;
    return processes;
  }
  bool is_alive(std::uint32_t pid) override { return alive.contains(pid); }
  Termination terminate(std::uint32_t pid) override {
    terminated.push_back(pid);
    auto failure = failures.find(pid);
    // A pid without an entry in failures counts as ended, so a case lists only the processes that
    // resist.
    return failure == failures.end() ? Termination::Ended : failure->second;
  }
};

// The previous run (100) with its web processes and a few others.
std::vector<ProcessEntry> crashed_run() {
  // A full search has to yield 101, 102, 106 and 103: first the children of 100 in list order,
  // then 103 through its parent 101. 105 is out because its parent is bash, 107 because of its
  // name, 108 because of its parent, and the second 101 must not lead to a second attempt.
  return {
      {"WebKitWebProcess", 101, kPrevious},
      {"WebKitNetworkProcess", 102, kPrevious},
      {"bash", 104, kPrevious},                 // not a browser process: ends the chain
      {"WebKitWebProcess", 105, 104},           // reached only through bash
      {"WebKitWebProcess", 103, 101},           // child of a leftover browser process
      {"webkitwebprocess", 106, kPrevious},     // another letter case
      {"WebKitWebProcessX", 107, kPrevious},    // another name
      {"WebKitGPUProcess", 108, 1},             // someone else's
      {"WebKitWebProcess", 101, kPrevious},     // listed twice
  };
}

// collected counts the processes found, ended those whose terminate() returned Ended: with two
// found and one refusing, the line says 2 and 1.
std::string summary(std::size_t collected, std::size_t ended) {
  return "webview: the previous run (100) ended without shutting down and left " + std::to_string(collected) +
         " browser process(es) holding the window profile; ended " + std::to_string(ended) +
         " of them before building the window";
}

TEST(WebviewOrphans, EndsWhatTheCrashedRunLeftBehind) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> previous = std::nullopt;
    bool previous_alive = false;
    std::vector<ProcessEntry> processes = {};
    std::map<std::uint32_t, Termination> failures = {};
    // The expectations default to empty, so a case that leaves one out demands that nothing of
    // that kind happens.
    std::vector<std::uint32_t> attempted = {};
    std::vector<std::string> warnings = {};
    std::vector<std::string> infos = {};
  };
  // With no previous pid, or with this process's own pid as the previous one, nothing is attempted
  // or logged although the list is full of candidates. A process that cannot be ended does not
  // keep the next one from being tried, and its warning comes before the summary.
  const std::vector<Case> cases = {
      {.name = "no marker", .previous = std::nullopt, .processes = crashed_run()},
      {.name = "the marker names this process", .previous = kOwnPid, .processes = crashed_run()},
      {.name = "the previous run is still alive",
       .previous = kPrevious,
       .previous_alive = true,
       .processes = crashed_run(),
       .infos = {"webview: the previous run (100) is still alive; its browser processes are left alone"}},
      {.name = "chains through browser processes only, any letter case",
       .previous = kPrevious,
       .processes = crashed_run(),
       .attempted = {101, 102, 106, 103},
       .warnings = {summary(4, 4)}},
      {.name = "no leftovers",
       .previous = kPrevious,
       .processes = {{"bash", 104, kPrevious}, {"WebKitWebProcess", 105, 104}},
       .infos = {"webview: the previous run (100) left no browser processes behind"}},
      {.name = "one of two cannot be ended",
       .previous = kPrevious,
       .processes = {{"WebKitWebProcess", 101, kPrevious}, {"WebKitNetworkProcess", 102, kPrevious}},
       .failures = {{101, Termination::CannotEnd}},
       .attempted = {101, 102},
       .warnings = {"webview: leftover browser process 101 could not be ended", summary(2, 1)}},
      {.name = "one cannot be opened",
       .previous = kPrevious,
       .processes = {{"WebKitWebProcess", 101, kPrevious}},
       .failures = {{101, Termination::CannotOpen}},
       .attempted = {101},
       .warnings = {"webview: leftover browser process 101 could not be opened", summary(1, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    FakeProcessTable table;
    table.processes = c.processes;
    if (c.previous_alive) table.alive.insert(kPrevious);
    table.failures = c.failures;

    end_leftovers(c.previous, kOwnPid, table);

    EXPECT_EQ(table.terminated, c.attempted);
    EXPECT_EQ(logs.at_least(spdlog::level::warn), c.warnings);
    EXPECT_EQ(logs.messages("parlavo_app_lib::webview_orphans", spdlog::level::info), c.infos);
  }
}

TEST(WebviewOrphans, BrowserNamesCompareWithoutRegardToLetterCase) {
  for (std::string_view name : {"WebKitWebProcess", "WEBKITNETWORKPROCESS", "webkitgpuprocess"})
    EXPECT_TRUE(is_browser_process_name(name)) << name;
  // The first name is what Linux keeps of WebKitWebProcess in a stat line: 15 of its 16
  // characters. It must not match, so a process table has to supply the full name.
  for (std::string_view name : {"WebKitWebProces", "WebKitWebProcess ", "msedgewebview2.exe", ""})
    EXPECT_FALSE(is_browser_process_name(name)) << name;
}

TEST(WebviewOrphans, ReadsThePreviousRunFromTheRunningMarker) {
  testing::TempDir dir;
  diagnostics::crash::Marker marker{.app_version = "1.0.0", .started_at = "2026-01-01T00:00:00Z", .pid = kPrevious};
  {
    fs::create_directories(dir.path() / diagnostics::crash::kCrashDirName);
    // The temporary stream closes at the end of the statement, so the marker is complete on disk
    // before it is read.
    std::ofstream(dir.path() / diagnostics::crash::kCrashDirName / diagnostics::crash::kMarkerFile)
        << diagnostics::crash::serialize(marker);
  }
  FakeProcessTable table;
  table.processes = {{"WebKitWebProcess", 101, kPrevious}};

  // Without a folder there is no marker to read and so no previous pid; the candidate 101 has to
  // stay untouched.
  end_leftovers(std::optional<fs::path>(), table);  // data folder unknown
  EXPECT_TRUE(table.terminated.empty());
  // The marker gives pid 100, which is not in alive and so counts as gone; its child 101 is then
  // ended.
  end_leftovers(std::optional<fs::path>(dir.path()), table);
  EXPECT_EQ(table.terminated, std::vector<std::uint32_t>{101});
}

// The table of this machine, on processes this test starts.
TEST(ProcProcessTable, ListsThisProcessWithItsParentAndName) {
  ProcProcessTable table;
  const auto processes = table.list();
  auto self = std::ranges::find(processes, static_cast<std::uint32_t>(::getpid()), &ProcessEntry::pid);
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->name, fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_TRUE(table.is_alive(static_cast<std::uint32_t>(::getpid())));
}

// A process that ends while the table reads it leaves files that open but
// cannot be read (ESRCH). A stat that is a folder fails the same way, at the
// read: the table leaves that process out and reads the others.
TEST(ProcProcessTable, AProcessWhoseFilesCannotBeReadIsLeftOut) {
  testing::TempDir root;
  fs::create_directories(root.path() / "41" / "stat");
  fs::create_directories(root.path() / "42");
  // After the pid and the name in brackets come the state S and the parent's pid, 7.
  std::ofstream(root.path() / "42" / "stat") << "42 (WebKitWebProcess) S 7 42 42 0 -1";
  // Arguments in cmdline end with a zero byte. The explicit length, 25 for the path and one for
  // that byte, keeps it in the string, which would otherwise stop before it.
  std::ofstream(root.path() / "42" / "cmdline") << std::string("/usr/lib/WebKitWebProcess\0", 26);
  ProcProcessTable table(root.path());
  std::vector<ProcessEntry> processes;
  ASSERT_NO_THROW(processes = table.list());
  ASSERT_EQ(processes.size(), 1U);
  EXPECT_EQ(processes[0].pid, 42U);
  EXPECT_EQ(processes[0].ppid, 7U);
  EXPECT_EQ(processes[0].name, "WebKitWebProcess");
  // A stat that cannot be read counts as not alive.
  EXPECT_FALSE(table.is_alive(41));
}

TEST(ProcProcessTable, EndsAProcessAndTakesAnEndedOneForEnded) {
  ProcProcessTable table;
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const auto pid = static_cast<std::uint32_t>(child);
  EXPECT_TRUE(table.is_alive(pid));
  EXPECT_EQ(table.terminate(pid), Termination::Ended);

  // Ended but not yet collected: a zombie counts as ended.
  siginfo_t info{};
  // WNOWAIT leaves the child uncollected, so it is still a zombie at the next check. The call also
  // blocks until the kill has taken effect, and si_status then holds the signal that ended the
  // child.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_status, SIGKILL);
  EXPECT_FALSE(table.is_alive(pid));

  // Collecting the child removes its /proc entry. The pid then names no process, and terminate()
  // answers CannotOpen instead of Ended.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(table.is_alive(pid));
  EXPECT_EQ(table.terminate(pid), Termination::CannotOpen);
}

TEST(ProcProcessTable, FindsNothingToEndForARunThatHasGone) {
  testing::TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Once collected, the child's pid no longer names it, so the marker below points at a run that
  // has gone and that started no children.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  diagnostics::crash::Marker marker{.app_version = "1.0.0",
                                    .started_at = "2026-01-01T00:00:00Z",
                                    .pid = static_cast<std::uint32_t>(child)};
  fs::create_directories(dir.path() / diagnostics::crash::kCrashDirName);
  std::ofstream(dir.path() / diagnostics::crash::kCrashDirName / diagnostics::crash::kMarkerFile)
      << diagnostics::crash::serialize(marker);

  LogCapture logs;
  ProcProcessTable table;
  end_leftovers(std::optional<fs::path>(dir.path()), table);
  EXPECT_TRUE(logs.at_least(spdlog::level::warn).empty());
  EXPECT_EQ(logs.messages("parlavo_app_lib::webview_orphans", spdlog::level::info),
            std::vector<std::string>{"webview: the previous run (" + std::to_string(child) +
                                     ") left no browser processes behind"});
}

}  // namespace
}  // namespace parlavo::shell
