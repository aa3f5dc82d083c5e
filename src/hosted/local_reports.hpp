#pragma once
// Reports of dictations recognised on the device, so that the service counts
// them: a queue kept in memory and in `local-dictations.json`, and upload
// runs that send it in batches of 50, oldest first, one run at a time, with
// a growing wait after failures.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosted/hosted_error.hpp"
#include "hosted/random_bytes.hpp"
#include "hosted/service_frame.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/executor.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::hosted::local_reports {

inline constexpr std::string_view kQueueFile = "local-dictations.json";
inline constexpr std::size_t kMaxQueued = 500;
inline constexpr std::size_t kBatchSize = 50;
inline constexpr std::chrono::seconds kFirstBackoff{30};
inline constexpr std::chrono::seconds kMaxBackoff{900};
inline constexpr std::chrono::seconds kReportingInterval{300};
// How long the pipeline waits for a run before a refinement.
inline constexpr std::chrono::seconds kPipelineWait{5};

struct Report {
  std::string id;
  std::uint64_t words = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const Report&) const = default;
};

// {"dictations":[{"id","words","duration_ms"},…]}, compact.
std::string to_batch_json(const std::vector<Report>& reports);
// Strict: a missing, repeated or mistyped member, or trailing text, makes
// the whole document unreadable.
std::optional<std::vector<Report>> parse_batch(std::string_view text);

// Changes of the list return at once; the queue file is written by the
// queue's own thread, the newest list each time, so that a slow disk never
// holds up the dictation that adds a report.
class ReportQueue {
 public:
  ReportQueue(std::filesystem::path path, std::vector<Report> reports, std::shared_ptr<Clock> clock);
  // Writes a list still waiting for the file before the queue goes.
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // Reads the queue file of `data_dir` (a missing file is an empty queue).
  static std::shared_ptr<ReportQueue> load_queue(const std::filesystem::path& data_dir, std::shared_ptr<Clock> clock);

  void enqueue(Report report);
  bool withdraw(std::string_view id);
  // One upload run; returns when it ends. A set `cancel` ends its request,
  // and the batch stays queued.
  void upload(account::AccountState& account, const CancelFlag& cancel = nullptr);

  std::vector<Report> reports() const;
  std::chrono::seconds backoff() const;
  std::optional<Clock::SteadyTime> next_attempt() const;
  const std::filesystem::path& path() const { return path_; }
  // Returns once the file holds the list of the latest change (or that
  // list's write has failed and been logged).
  void flush();

 private:
  void remove_sent(const std::vector<Report>& sent);
  void schedule_retry(Clock::SteadyTime batch_start, HostedError kind);
  // Hands the list of generation `generation` to the saver unless a newer
  // one was handed over already.
  void save(std::vector<Report> reports, std::uint64_t generation);
  void saver_main(std::stop_token stop);
  void write_queue_file(const std::vector<Report>& reports) const;

  const std::filesystem::path path_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::chrono::seconds backoff_{kFirstBackoff};
  std::optional<Clock::SteadyTime> next_attempt_;
  std::uint64_t generation_ = 0;
  std::atomic<bool> uploading_{false};

  // The saver's hand-over: the newest list not yet taken, and how far the
  // file has caught up.
  std::mutex save_mutex_;
  std::condition_variable_any save_changed_;
  std::optional<std::vector<Report>> unsaved_;
  std::uint64_t handed_generation_ = 0;
  std::uint64_t saved_generation_ = 0;
  // Last: it ends first, writing what is still handed over.
  NamedThread saver_;
};

// Starts one run as a task nobody waits for.
void spawn(Executor& executor, std::shared_ptr<ReportQueue> queue, std::shared_ptr<account::AccountState> account);

// Waits for one run at most `limit`; past it the run is dropped (its request
// ended, its batch kept). `in_time` tells whether the run ended in time;
// `run` ends when the run has.
struct Awaited {
  bool in_time = false;
  std::shared_future<void> run;
};
Awaited upload_within(Executor& executor, std::shared_ptr<ReportQueue> queue,
                      std::shared_ptr<account::AccountState> account, std::chrono::steady_clock::duration limit);

// One run every `interval`, each wait starting when the last run ended,
// until the task is dropped.
class ReportingTask {
 public:
  ReportingTask(Executor& executor, std::shared_ptr<ReportQueue> queue, std::shared_ptr<account::AccountState> account,
                std::chrono::steady_clock::duration interval = kReportingInterval);
  ~ReportingTask();
  ReportingTask(const ReportingTask&) = delete;
  ReportingTask& operator=(const ReportingTask&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The pipeline's side: the dictation's own id (32 random bytes in URL-safe
// base64 without padding, the same id a later withdrawal names), the words
// of the text, and the plausibility check. Nothing when the dictation is not
// to be counted (logged).
std::optional<Report> report_for(std::string dictation_id, std::string_view text,
                                 std::optional<std::uint64_t> duration_ms);
std::uint64_t count_words(std::string_view text);
std::string base64url(const std::vector<std::uint8_t>& bytes);

}  // namespace parlavo::hosted::local_reports
