/*
 * Queues reports about dictations, mirrors the queue to a file and uploads it in batches. Each
 * change to the list is made under mutex_, copied with a rising generation number and handed to a
 * saver thread, which writes only the newest copy; mutex_ and save_mutex_ are never held together.
 * upload works on copies of the list's head, so reports can be added or withdrawn during a call,
 * and uploading_ admits one upload at a time. spawn and upload_within start a single upload, while
 * ReportingTask repeats it at an interval.
 */
#include "hosted/local_reports.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "hosted/strict_json.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::hosted::local_reports {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::local_reports"); }

// The queue holds at most kMaxQueued short reports; a file far larger is
// none of ours.
constexpr std::uint64_t kMaxQueueFileBytes = 16 * 1024 * 1024;

// Every step runs even after an earlier one failed, so the file is closed in any case. The fsync
// puts the bytes on disk before the caller renames the file into place.
bool write_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
  ok = ::fsync(::fileno(file)) == 0 && ok;
  return std::fclose(file) == 0 && ok;
}

// Clears the flag on every way out of upload; a flag left set would block all later uploads.
struct UploadingGuard {
  std::atomic<bool>& flag;
  ~UploadingGuard() { flag.store(false); }
};

}  // namespace

std::string to_batch_json(const std::vector<Report>& reports) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& report : reports) {
    nlohmann::ordered_json item;
    item["id"] = report.id;
    item["words"] = report.words;
    item["duration_ms"] = report.duration_ms;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json batch;
  batch["dictations"] = std::move(list);
  // The replace handler puts a substitute character where a string is not valid UTF-8; the default
  // handler would throw.
  return batch.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// All or nothing: a single item with a missing or mistyped field makes the whole text unusable.
// Further keys in an item are ignored.
std::optional<std::vector<Report>> parse_batch(std::string_view text) {
  auto document = parse_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  auto list = document->find("dictations");
  if (list == document->end() || !list->is_array()) return std::nullopt;
  std::vector<Report> reports;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    auto words = item.find("words");
    auto duration = item.find("duration_ms");
    if (id == item.end() || words == item.end() || duration == item.end() || !id->is_string()) return std::nullopt;
    auto word_count = as_unsigned(*words);
    auto duration_ms = as_unsigned(*duration);
    if (!word_count || !duration_ms) return std::nullopt;
    reports.push_back({id->get<std::string>(), *word_count, *duration_ms});
  }
  return reports;
}

// The thread starts while the members are still being initialised and uses `this`, so saver_ must
// be declared after everything saver_main touches. The order in this list has no influence on
// that.
ReportQueue::ReportQueue(std::filesystem::path path, std::vector<Report> reports, std::shared_ptr<Clock> clock)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      reports_(std::move(reports)),
      saver_("report-saver", [this](std::stop_token stop) { saver_main(std::move(stop)); }) {}

ReportQueue::~ReportQueue() {
  saver_.request_stop();
  // Joined before any member is destroyed, because the saver still reads them while it finishes.
  saver_.join();
}

std::shared_ptr<ReportQueue> ReportQueue::load_queue(const std::filesystem::path& data_dir,
                                                     std::shared_ptr<Clock> clock) {
  auto path = data_dir / kQueueFile;
  std::vector<Report> reports;
  // A missing file is the normal first start and gives an empty queue without a warning. The other
  // failures also give an empty queue, and the next save then replaces the file.
  auto content = runtime::read_regular_file(path, kMaxQueueFileBytes);
  if (content) {
    if (auto parsed = parse_batch(*content)) {
      reports = std::move(*parsed);
    } else {
      logger()->warn("local dictations: the queue file could not be read and is treated as empty");
    }
  } else if (content.error().refusal != runtime::ReadRefusal::Missing) {
    logger()->warn("local dictations: the queue file could not be read ({}) and is treated as empty",
                   content.error().reason);
  }
  if (!reports.empty()) logger()->info("local dictations: {} report(s) were waiting from an earlier run", reports.size());
  return std::make_shared<ReportQueue>(std::move(path), std::move(reports), std::move(clock));
}

void ReportQueue::enqueue(Report report) {
  std::vector<Report> copy;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    // Usually one report too many, but a loaded file may have held more than the limit, so the
    // whole excess goes, oldest first.
    if (reports_.size() > kMaxQueued) {
      const auto removed = reports_.size() - kMaxQueued;
      reports_.erase(reports_.begin(), reports_.begin() + static_cast<std::ptrdiff_t>(removed));
      logger()->warn("local dictations: the queue was full, so {} of the oldest report(s) are no longer counted",
                     removed);
    }
    // A new report may go out at once, even during a waiting time. backoff_ is kept, so another
    // failure still waits longer than the last.
    next_attempt_.reset();
    copy = reports_;
    // Taken under the same lock as the copy, so a higher number always means a newer list.
    generation = ++generation_;
  }
  save(std::move(copy), generation);
}

// Acts on the queue only: a report already copied into a running batch can still reach the
// service. False means no report had this id and nothing is saved.
bool ReportQueue::withdraw(std::string_view id) {
  std::vector<Report> copy;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    auto removed = std::erase_if(reports_, [&](const Report& report) { return report.id == id; });
    if (removed == 0) return false;
    copy = reports_;
    generation = ++generation_;
  }
  save(std::move(copy), generation);
  return true;
}

std::vector<Report> ReportQueue::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::chrono::seconds ReportQueue::backoff() const {
  std::lock_guard lock(mutex_);
  return backoff_;
}

std::optional<Clock::SteadyTime> ReportQueue::next_attempt() const {
  std::lock_guard lock(mutex_);
  return next_attempt_;
}

void ReportQueue::remove_sent(const std::vector<Report>& sent) {
  std::vector<Report> copy;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Matched by id, not by position, because reports may have been withdrawn or pushed out at the
    // front during the call.
    std::erase_if(reports_, [&](const Report& report) {
      return std::any_of(sent.begin(), sent.end(), [&](const Report& s) { return s.id == report.id; });
    });
    next_attempt_.reset();
    backoff_ = kFirstBackoff;
    copy = reports_;
    generation = ++generation_;
  }
  save(std::move(copy), generation);
}

void ReportQueue::schedule_retry(Clock::SteadyTime batch_start, HostedError kind) {
  std::lock_guard lock(mutex_);
  // Counted from the start of the batch, not from the failure: with a backoff of 60 s and a call
  // that took 10 s, 50 s remain. No timer is set here; a later upload call compares the time.
  next_attempt_ = batch_start + backoff_;
  logger()->info("local dictations: {} report(s) stay in the queue ({}); the next attempt is in {}s", reports_.size(),
                 label(kind), backoff_.count());
  backoff_ = std::min(backoff_ * 2, std::chrono::seconds(kMaxBackoff));
}

void ReportQueue::save(std::vector<Report> reports, std::uint64_t generation) {
  {
    std::lock_guard lock(save_mutex_);
    // Callers come here after releasing mutex_ and can overtake each other. If generation 8
    // arrives before 7, the older list is dropped instead of overwriting the newer one.
    if (generation <= handed_generation_) return;
    unsaved_ = std::move(reports);
    handed_generation_ = generation;
  }
  save_changed_.notify_all();
}

void ReportQueue::flush() {
  std::unique_lock lock(save_mutex_);
  // Lists handed over during the wait are waited for too. A failed write also counts as saved
  // here, so this returning does not prove that the file is up to date.
  save_changed_.wait(lock, [&] { return saved_generation_ == handed_generation_; });
}

void ReportQueue::saver_main(std::stop_token stop) {
  std::unique_lock lock(save_mutex_);
  // A stop still lets a list that was handed over reach the file.
  while (save_changed_.wait(lock, stop, [&] { return unsaved_.has_value(); })) {
    const std::vector<Report> reports = std::move(*unsaved_);
    unsaved_.reset();
    // Read under the same lock as the list, so it is that list's number even if save() hands over
    // a newer one during the write.
    const std::uint64_t generation = handed_generation_;
    // Released for the disk work, so save() does not have to wait for it.
    lock.unlock();
    write_queue_file(reports);
    lock.lock();
    saved_generation_ = generation;
    save_changed_.notify_all();
  }
}

void ReportQueue::write_queue_file(const std::vector<Report>& reports) const {
  const std::string bytes = to_batch_json(reports);
  auto temporary = path_;
  // Only the extension changes, so the temporary file lies in the same directory and the rename
  // stays within one file system. Readers find either the old or the new list under path_, not
  // half of one.
  temporary.replace_extension("json.writing");
  // A failure costs only this write: the queue stays in memory, and the next save truncates
  // whatever is left of the temporary file.
  if (!write_whole(temporary, bytes)) {
    logger()->warn("local dictations: the queue file could not be written");
    return;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path_, error);
  if (error) {
    logger()->warn("local dictations: the queue file could not be replaced");
    std::filesystem::remove(temporary, error);
  }
}

void ReportQueue::upload(account::AccountState& account, const CancelFlag& cancel) {
  {
    std::lock_guard lock(mutex_);
    if (reports_.empty()) return;
  }
  // exchange returns the previous value, so a second caller leaves at once instead of waiting. It
  // leaves before the guard exists and therefore does not clear the flag of the running upload.
  if (uploading_.exchange(true)) return;
  UploadingGuard guard{uploading_};

  auto token = account.access_token();
  if (!token) return;
  // Lives outside the loop, so there is one renewal per upload call, however many batches it
  // sends.
  bool renewed = false;
  while (true) {
    const auto batch_start = clock_->now();
    std::vector<Report> batch;
    {
      std::lock_guard lock(mutex_);
      // Checked against the time that also starts the batch, so a call during the waiting time
      // ends without touching the network.
      if (next_attempt_ && batch_start < *next_attempt_) return;
      // Copied, so that mutex_ is free during the request and dictations can be queued meanwhile.
      batch.assign(reports_.begin(), reports_.begin() + static_cast<std::ptrdiff_t>(std::min(kBatchSize, reports_.size())));
    }
    if (batch.empty()) return;

    auto client = service_http_client(account);
    auto address = service_address(account, "/v1/local-dictations");
    if (!client || !address) {
      schedule_retry(batch_start, HostedError::unreachable);
      return;
    }
    http::Request request;
    request.method = "POST";
    request.url = *address;
    request.json_body = to_batch_json(batch);
    request.cancel = cancel;
    auto answer = send_with_token(**client, std::move(request), *token);
    if (!answer) {
      if (answer.error().cancelled) return;  // dropped by its caller: the batch stays as it is
      logger()->warn("local dictations: the service could not be reached (timeout: {})", answer.error().timed_out);
      schedule_retry(batch_start, HostedError::unreachable);
      return;
    }
    const long status = answer->status;
    if (status >= 200 && status <= 299) {
      // A success status alone is not enough: without a readable object the batch stays queued and
      // is sent again later with the same ids.
      auto document = answer->body_too_large ? std::nullopt : parse_strict(answer->body);
      if (!document || !document->is_object()) {
        logger()->warn("local dictations: the service answered something unreadable");
        schedule_retry(batch_start, HostedError::unreachable);
        return;
      }
      // Used for the log line only; a missing or unusable number is shown as 0.
      auto counter = [&](const char* key) {
        auto it = document->find(key);
        return it == document->end() ? 0 : as_unsigned(*it).value_or(0);
      };
      logger()->info("local dictations: {} report(s) counted, {} of them already known", counter("accepted"),
                     counter("duplicates"));
      // The loop then takes the next batch: a queue of two and a half batches needs three calls.
      remove_sent(batch);
      continue;
    }
    const HostedError kind = kind_of_status(status);
    logger()->warn("local dictations: the service answered {} to {} report(s)", status, batch.size());
    // Has to come before the test for refused statuses below, which covers 401 as well and would
    // drop the batch without trying a new token.
    if (kind == HostedError::unauthorized && !renewed) {
      renewed = true;
      if (auto fresh = account.renew_access_token(*token)) {
        logger()->info("local dictations: the access token was refused; renewed once");
        token = std::move(fresh);
        continue;
      }
      schedule_retry(batch_start, kind);
      return;
    }
    // Tests the status, not the kind: 404 has the kind unreachable but is a refusal, so its batch
    // is dropped. 429 and the 5xx statuses go on to schedule_retry and keep theirs. The rest of
    // the queue waits for the next upload call.
    if (status >= 400 && status <= 499 && status != 429) {
      logger()->warn("local dictations: the service refused {} report(s) ({}); they are dropped rather than repeated",
                     batch.size(), label(kind));
      remove_sent(batch);
      return;
    }
    schedule_retry(batch_start, kind);
    return;
  }
}

void spawn(Executor& executor, std::shared_ptr<ReportQueue> queue, std::shared_ptr<account::AccountState> account) {
  if (!queue || !account) return;
  // The job owns both pointers, so the queue and the account live until the upload has ended.
  executor.spawn_blocking([queue = std::move(queue), account = std::move(account)] { queue->upload(*account); });
}

Awaited upload_within(Executor& executor, std::shared_ptr<ReportQueue> queue,
                      std::shared_ptr<account::AccountState> account, std::chrono::steady_clock::duration limit) {
  // Reported as done, but the future is empty; a caller has to check valid() before waiting on it.
  if (!queue || !account) return {true, {}};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> run =
      executor.submit_blocking([queue, account, cancel] { queue->upload(*account, cancel); }).share();
  if (run.wait_for(limit) == std::future_status::ready) return {true, run};
  // Only asks the running request to stop. The job goes on until it notices, and the returned
  // future shows when it has ended; a cancelled batch stays in the queue.
  cancel->store(true);
  logger()->warn("local dictations: the count did not reach the service within {}s; the cleanup goes ahead and the "
                 "count follows",
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return {false, run};
}

// Kept apart from ReportingTask so that a running callback can outlast it. The executor is held by
// reference and must outlive this state.
struct ReportingTask::State {
  Executor& executor;
  std::shared_ptr<ReportQueue> queue;
  std::shared_ptr<account::AccountState> account;
  std::chrono::steady_clock::duration interval;
  std::mutex mutex;
  bool stopped = false;
  TimerHandle timer;

  static void arm(const std::shared_ptr<State>& self) {
    std::lock_guard lock(self->mutex);
    if (self->stopped) return;
    // Weak, so a waiting timer does not keep the state alive. The job it starts holds the state
    // strongly and arms the next timer only after its upload, so the interval runs from end to
    // start.
    std::weak_ptr<State> weak = self;
    self->timer = self->executor.schedule_after(self->interval, [weak] {
      auto state = weak.lock();
      if (!state) return;
      state->executor.spawn_blocking([state] {
        state->queue->upload(*state->account);
        arm(state);
      });
    });
  }
};

ReportingTask::ReportingTask(Executor& executor, std::shared_ptr<ReportQueue> queue,
                             std::shared_ptr<account::AccountState> account, std::chrono::steady_clock::duration interval)
    : state_(std::make_shared<State>(executor, std::move(queue), std::move(account), interval)) {
  if (state_->queue && state_->account) State::arm(state_);
}

ReportingTask::~ReportingTask() {
  // arm takes the same mutex: either its timer is already set and is cancelled here, or it sees
  // `stopped` and sets none. An upload under way is not waited for.
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->timer.cancel();
}

std::uint64_t count_words(std::string_view text) { return text::split_white_space(text).size(); }

// Writes no padding: three bytes give four characters, a remaining two give three, and a single
// one gives two. The byte 0xFF alone becomes "_w", from the indexes 63 and 48.
std::string base64url(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for an input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (bytes.size() - i == 1) {
    std::uint32_t v = bytes[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  return out;
}

std::optional<Report> report_for(std::string dictation_id, std::string_view text,
                                 std::optional<std::uint64_t> duration_ms) {
  const auto words = count_words(text);
  if (!duration_ms) {
    logger()->warn("local dictations: a dictation of {} word(s) was not measured and is not counted", words);
    return std::nullopt;
  }
  // Allows one word per 150 ms, rounded down, plus five: 3000 ms admit 25 words and 26 are
  // refused. A length of exactly 300000 ms still passes, and a text without words does not.
  if (*duration_ms > 300'000 || words == 0 || words > *duration_ms / 150 + 5) {
    logger()->warn("local dictations: {} word(s) over {}ms is not a dictation the service would believe; not counted",
                   words, *duration_ms);
    return std::nullopt;
  }
  return Report{std::move(dictation_id), words, *duration_ms};
}

}  // namespace parlavo::hosted::local_reports
