#pragma once
// The crash module of a run: its start-up (unclean-exit check, running
// marker, capture, the reports already waiting), window errors, discarding,
// and sending reports to the maker's service as support messages.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/crash/report.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::diagnostics::crash {

inline constexpr std::uint32_t kMaxWindowErrorsWritten = 5;
inline constexpr std::chrono::seconds kStartupSendDelay{20};

struct CrashDir {
  std::filesystem::path path;
};

struct CrashServices {
  std::string app_version;
  std::shared_ptr<Clock> clock = make_system_clock();
  // Read afresh at each decision.
  std::function<settings::CrashReports()> crash_reports;
  std::function<void(std::uint32_t count)> emit_pending;
  // Starts `send_all_reports` after `delay` as a background task.
  std::function<void(std::chrono::seconds delay)> start_send;
  bool install_capture = true;
};

// What a crash report's message needs besides the report.
struct CrashSendContext {
  std::string app_language;
  Result<std::filesystem::path> log_dir;
};

using CrashOutcome = std::expected<void, std::string>;

class CrashModule {
 public:
  explicit CrashModule(CrashServices services) : services_(std::move(services)) {}

  // The module's start-up; never fails towards the caller. Without a data
  // directory (or a crash directory) reporting is off for the run.
  void init(const Result<std::filesystem::path>& app_data_dir);

  const std::optional<CrashDir>& dir() const { return dir_; }
  const std::string& app_version() const { return services_.app_version; }

  void record_window_error(std::string_view message, std::optional<std::string> source);

  // The waiting reports, oldest first; empty when reporting is off.
  std::vector<CrashReport> pending() const;
  // Error words "unsupported" and "io".
  CrashOutcome discard_report(std::string_view id);
  // Every waiting report (storing `never`).
  void discard_all();
  void remove_running_marker();

  // Error words "unsupported", "gone", or a label of support::send. A report
  // is posted by one send at a time, and once sent in this run it is not
  // posted again.
  CrashOutcome send_report(account::AccountState& account, const CrashSendContext& context, std::string_view id);
  // Oldest first, stopping at the first failure.
  void send_all_reports(account::AccountState& account, const CrashSendContext& context);

 private:
  CrashServices services_;
  std::optional<CrashDir> dir_;
  std::atomic<std::uint32_t> window_errors_{0};
  std::mutex send_mutex_;
  std::condition_variable send_done_;
  std::set<std::string, std::less<>> in_flight_;
  std::set<std::string, std::less<>> sent_;
};

// "Crash report: …\nat: …\nversion: …\n[thread: …\n][location: …\n]message: …",
// cut to 4000 characters ending in "…".
std::string crash_body(const CrashReport& report);

}  // namespace parlavo::diagnostics::crash
