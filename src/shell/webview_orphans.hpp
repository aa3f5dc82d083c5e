#pragma once
// Ends the web processes that a crashed earlier run left behind, before the
// main window is built: they can keep the web-view profile folder locked. Only
// web processes that descend from that run through a chain of web processes
// are ended, and nothing while that run still exists.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::shell {

struct ProcessEntry {
  std::string name;  // the executable's file name
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
};

// The operating system's processes, as the clean-up needs them.
class ProcessTable {
 public:
  enum class Termination { Ended, CannotOpen, CannotEnd };

  virtual ~ProcessTable() = default;
  // Every process; empty when the table cannot be read.
  virtual std::vector<ProcessEntry> list() = 0;
  // A process that cannot be looked at counts as ended.
  virtual bool is_alive(std::uint32_t pid) = 0;
  virtual Termination terminate(std::uint32_t pid) = 0;
};

// The table of this machine, read from /proc. Processes are ended through a
// process file descriptor, so a reused id is never hit.
class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}

  std::vector<ProcessEntry> list() override;
  bool is_alive(std::uint32_t pid) override;
  Termination terminate(std::uint32_t pid) override;

 private:
  std::filesystem::path root_;
};

// The helper processes of WebKit that hold a web view's profile.
inline constexpr std::array<std::string_view, 3> kBrowserProcessNames = {"WebKitWebProcess", "WebKitNetworkProcess",
                                                                         "WebKitGPUProcess"};

// Same length, ASCII letters compared without regard to case.
bool is_browser_process_name(std::string_view name);

// The browser processes linked to `root` through a chain of browser
// processes, in the order they are to be ended.
std::vector<std::uint32_t> collect_leftovers(const std::vector<ProcessEntry>& processes, std::uint32_t root);

// The clean-up proper: `previous_pid` is the process id the running marker
// names (none: nothing to do), `own_pid` this process's id.
void end_leftovers(std::optional<std::uint32_t> previous_pid, std::uint32_t own_pid, ProcessTable& table);

// The clean-up at start: reads the running marker in the crash-reports folder
// of `app_data_dir` (none: the data folder is unknown, nothing to do) and ends
// the leftovers of the run it names.
void end_leftovers(const std::optional<std::filesystem::path>& app_data_dir, ProcessTable& table);

}  // namespace parlavo::shell
