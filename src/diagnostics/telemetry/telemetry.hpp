#pragma once
// The usage counters of a run: `record` from any thread (the capture thread
// among them) only adds to lock-free pending counts and wakes the writer;
// the writer thread applies them to the day's record and rewrites its file;
// `flush` sends past days to the service, one flush at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/telemetry/counters.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::diagnostics::telemetry {

inline constexpr std::size_t kMaxBatchDays = 31;
inline constexpr std::chrono::seconds kFirstFlushDelay{60};
inline constexpr std::chrono::seconds kFlushInterval{3600};

struct TelemetryConfig {
  std::filesystem::path dir;  // <data>/telemetry, created on the first write
  std::string app_version;
  std::string os;
  std::shared_ptr<Clock> clock = make_system_clock();
  // `telemetry_enabled`, read afresh.
  std::function<bool()> enabled;
};

// The result of one upload attempt.
struct PostOutcome {
  enum class Kind { Delivered, Dropped, Stay };
  Kind kind = Kind::Delivered;
  std::string word;  // the reason (Dropped) or the class word (Stay)
};

PostOutcome post_days(http::Client& client, const std::string& base, const std::string& token,
                      const std::vector<DayCounters>& days);

class Telemetry {
 public:
  explicit Telemetry(TelemetryConfig config);
  ~Telemetry();  // writes what is pending
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Any thread: atomics and a wake-up only.
  void record(const UsageEvent& event);
  // Applies every pending count and writes the day file before returning.
  void drain();

  // One pass; a flush while another runs returns at once.
  void flush(account::AccountState& account);

  const std::filesystem::path& dir() const { return config_.dir; }
  // Today's record as last written (tools, tests).
  std::optional<DayCounters> current();

 private:
  PendingCounts take_pending();
  void write_pending(const PendingCounts& pending);
  std::string today() const;
  void run_writer(std::stop_token stop);

  TelemetryConfig config_;
  std::atomic<std::uint64_t> dictations_{0}, local_{0}, stream_failed_{0}, upload_failed_{0}, fallback_{0},
      mic_dead_{0}, speech_ms_{0};
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<std::uint64_t> recorded_{0};
  std::atomic<std::uint64_t> written_{0};
  std::mutex current_mutex_;  // the day's record and its file; the date is taken under it
  std::optional<DayCounters> current_;
  std::atomic<bool> flushing_{false};
  NamedThread writer_;
};

// The background task: the first flush after `first`, then one `interval`
// after each flush ends. `schedule` runs a callback after a delay.
using Scheduler = std::function<void(std::chrono::seconds, std::function<void()>)>;
void start_telemetry_task(std::shared_ptr<Telemetry> telemetry, std::function<std::shared_ptr<account::AccountState>()> account,
                          Scheduler schedule, std::chrono::seconds first = kFirstFlushDelay,
                          std::chrono::seconds interval = kFlushInterval);

}  // namespace parlavo::diagnostics::telemetry
