/*
 * Gathers usage counts in memory, keeps them in one JSON file per day and posts past days in a
 * batch. record() adds to atomic counters and wakes the writer thread, which takes the counts,
 * folds them into today's record and rewrites its file. flush() works from the files alone: it
 * posts those of earlier days and deletes them unless the outcome says they stay. current_mutex_
 * guards the record in memory, and flushing_ admits one flush at a time.
 */
#include "diagnostics/telemetry/telemetry.hpp"

#include <algorithm>
#include <system_error>

#include "diagnostics/crash/report.hpp"
#include "diagnostics/file_write.hpp"
#include "runtime/log.hpp"

namespace parlavo::diagnostics::telemetry {

namespace {

// Keeps the path beside the record so that exactly the files that were posted can be deleted
// afterwards.
struct ListedDay {
  DayCounters record;
  std::filesystem::path path;
};

// Past days ready to send: "<day>.json" files holding a record of that same
// day, before `today`.
std::vector<ListedDay> past_days(const std::filesystem::path& dir, const std::string& today) {
  std::vector<ListedDay> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened, for instance before the first write has created it, counts as
  // having no past days.
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Also passes over the temporary files of write_file_replacing, whose names end in ".tmp".
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    const auto text = read_whole_file(it->path(), kMaxSmallRecordBytes);
    if (!text) continue;
    auto record = parse_day(*text);
    // The date inside must match the file name, so a renamed or copied file is not sent under a
    // wrong day. Today's file is left out because the writer may still change it.
    if (!record || !is_day_text(record->day) || record->day + ".json" != name || !(record->day < today)) continue;
    out.push_back({std::move(*record), it->path()});
  }
  // Oldest first; flush() relies on this order when it drops the surplus from the front.
  std::ranges::stable_sort(out, [](const ListedDay& a, const ListedDay& b) { return a.record.day < b.record.day; });
  return out;
}

void delete_listed(const std::vector<ListedDay>& days) {
  for (const auto& day : days) {
    // The error is ignored, so one file that cannot be removed does not keep the others from being
    // deleted.
    std::error_code ec;
    std::filesystem::remove(day.path, ec);
  }
}

}  // namespace

// Makes one request for all the days and sorts the answer into three kinds: Delivered and Dropped
// let the caller delete the files, Stay keeps them for a later attempt.
PostOutcome post_days(http::Client& client, const std::string& base, const std::string& token,
                      const std::vector<DayCounters>& days) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& day : days) array.push_back(to_json(day));
  http::Request request;
  request.method = "POST";
  request.url = base + "/v1/telemetry";
  request.bearer = token;
  request.json_body = nlohmann::ordered_json{{"days", std::move(array)}}.dump();
  const auto answer = client.send(request);
  if (!answer) return {PostOutcome::Kind::Stay, "unreachable"};
  const long status = answer->status;
  if (status >= 200 && status <= 299) return {PostOutcome::Kind::Delivered, {}};
  // A 400 or 404 gives up the days instead of posting the same batch again at each flush.
  if (status == 400) return {PostOutcome::Kind::Dropped, "refused"};
  if (status == 404) return {PostOutcome::Kind::Dropped, "no such route"};
  // flush() compares this word to decide on a token renewal, so the two places must change
  // together.
  if (status == 401) return {PostOutcome::Kind::Stay, "unauthorized"};
  if (status == 429) return {PostOutcome::Kind::Stay, "rate_limited"};
  if (status >= 500 && status <= 599) return {PostOutcome::Kind::Stay, "service_failed"};
  return {PostOutcome::Kind::Stay, "unreachable"};
}

Telemetry::Telemetry(TelemetryConfig config)
    : config_(std::move(config)),
      writer_("telemetry-writer", [this](std::stop_token stop) { run_writer(std::move(stop)); }) {}

// The order matters: the stop request comes before the wake, so the writer sees it when it leaves
// its wait, and the last take comes after the join, when the writer can no longer take or write
// counts. That take picks up events recorded after the writer's final round.
Telemetry::~Telemetry() {
  writer_.request_stop();
  wake_.fetch_add(1);
  wake_.notify_one();
  writer_.join();
  const auto pending = take_pending();
  if (!pending.empty()) write_pending(pending);
}

// Touches only atomics, with no lock or file access, so callers do not wait for the disk. The
// event goes through add() first, which leaves the mapping from kinds to counters in one place.
void Telemetry::record(const UsageEvent& event) {
  PendingCounts one;
  add(one, event);
  // Relaxed adds: the writer takes each counter whole with an exchange.
  if (one.dictations) dictations_.fetch_add(one.dictations, std::memory_order_relaxed);
  if (one.local_dictations) local_.fetch_add(one.local_dictations, std::memory_order_relaxed);
  if (one.stream_failed) stream_failed_.fetch_add(one.stream_failed, std::memory_order_relaxed);
  if (one.upload_failed) upload_failed_.fetch_add(one.upload_failed, std::memory_order_relaxed);
  if (one.local_fallback) fallback_.fetch_add(one.local_fallback, std::memory_order_relaxed);
  if (one.mic_dead) mic_dead_.fetch_add(one.mic_dead, std::memory_order_relaxed);
  if (one.speech_ms) speech_ms_.fetch_add(one.speech_ms, std::memory_order_relaxed);
  // Raised after the counters and with release order: a thread that reads this value with acquire
  // order also sees the counts behind it. drain() depends on that.
  recorded_.fetch_add(1, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
}

// Each exchange empties one counter without losing concurrent adds, but the seven together are not
// one snapshot. An event recorded meanwhile may have its dictation in this take and its speech
// time in the next.
PendingCounts Telemetry::take_pending() {
  PendingCounts out;
  out.dictations = dictations_.exchange(0);
  out.local_dictations = local_.exchange(0);
  out.stream_failed = stream_failed_.exchange(0);
  out.upload_failed = upload_failed_.exchange(0);
  out.local_fallback = fallback_.exchange(0);
  out.mic_dead = mic_dead_.exchange(0);
  out.speech_ms = speech_ms_.exchange(0);
  return out;
}

// The first ten characters of the formatted time are the date.
std::string Telemetry::today() const { return crash::format_utc(config_.clock->wall_now()).substr(0, 10); }

void Telemetry::write_pending(const PendingCounts& pending) {
  // Asked when writing, not when recording: counts already taken are discarded while this is off.
  if (config_.enabled && !config_.enabled()) return;
  std::lock_guard lock(current_mutex_);
  const std::string day = today();
  // A new date, or the first write since the start, replaces the record in memory. An earlier
  // run's file for the same day is taken up again, so its counts go on and it keeps its own
  // app_version and os.
  if (!current_ || current_->day != day) {
    current_.reset();
    if (const auto text = read_whole_file(config_.dir / (day + ".json"), kMaxSmallRecordBytes)) {
      auto stored = parse_day(*text);
      if (stored && stored->day == day) current_ = std::move(*stored);
    }
    if (!current_) current_ = DayCounters{day, config_.app_version, config_.os};
  }
  apply(*current_, pending);
  std::error_code ec;
  std::filesystem::create_directories(config_.dir, ec);
  // The result may be ignored because current_ holds the day's full totals: the next write on the
  // same day stores what a failed one missed.
  if (!ec) (void)write_file_replacing(config_.dir / (day + ".json"), serialize(*current_));
}

void Telemetry::run_writer(std::stop_token stop) {
  // Read before the counts are taken. A record() that comes during a round changes wake_, so the
  // wait below returns at once instead of sleeping over that event.
  std::uint32_t seen = wake_.load();
  while (!stop.stop_requested()) {
    // Loaded before the take. The other way round, an event arriving in between would be reported
    // as handled while its counts were still waiting.
    const std::uint64_t recorded = recorded_.load(std::memory_order_acquire);
    const auto pending = take_pending();
    if (!pending.empty()) write_pending(pending);
    // Means handled, not stored: it also advances when counting is off or the file could not be
    // written.
    written_.store(recorded, std::memory_order_release);
    written_.notify_all();
    wake_.wait(seen);
    seen = wake_.load();
  }
}

// Waits for the events recorded up to this call; later ones do not extend the wait. It needs the
// writer thread to be running.
void Telemetry::drain() {
  const std::uint64_t target = recorded_.load(std::memory_order_acquire);
  std::uint64_t written = written_.load(std::memory_order_acquire);
  while (written < target) {
    written_.wait(written);
    written = written_.load(std::memory_order_acquire);
  }
}

std::optional<DayCounters> Telemetry::current() {
  std::lock_guard lock(current_mutex_);
  return current_;
}

void Telemetry::flush(account::AccountState& account) {
  // A second caller returns at once instead of waiting, which keeps two flushes from posting the
  // same files.
  if (flushing_.exchange(true)) return;
  // Clears the flag on each way out, the early returns and exceptions included; otherwise no later
  // flush would get past the exchange.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{flushing_};
  const auto logger = log::get(kLogTarget);
  if (config_.enabled && !config_.enabled()) return;
  std::string day;
  {
    // Under the writer's lock: once a flush has seen a date, no later write
    // goes to an earlier day.
    std::lock_guard lock(current_mutex_);
    day = today();
  }
  auto batch = past_days(config_.dir, day);
  // With three days over the limit, the three oldest files are deleted unsent. This comes before
  // the token check, so the files stay bounded while nobody is signed in.
  if (batch.size() > kMaxBatchDays) {
    const auto excess = static_cast<std::ptrdiff_t>(batch.size() - kMaxBatchDays);
    delete_listed({batch.begin(), batch.begin() + excess});
    batch.erase(batch.begin(), batch.begin() + excess);
  }
  if (batch.empty()) return;
  auto token = account.access_token();
  if (!token) {
    logger->debug("telemetry: no session; {} day(s) stay", batch.size());
    return;
  }
  std::vector<DayCounters> days;
  for (const auto& listed : batch) days.push_back(listed.record);
  auto client = account.http_client();
  // The starting value covers a client that is absent or not usable: the files stay.
  PostOutcome outcome{PostOutcome::Kind::Stay, "unreachable"};
  if (client && client->usable()) {
    outcome = post_days(*client, account.api_base(), *token, days);
    if (outcome.kind == PostOutcome::Kind::Stay && outcome.word == "unauthorized") {
      // One renewal and one more post; if the renewal fails, the first outcome stands and the
      // files stay.
      if (auto renewed = account.renew_access_token(*token)) outcome = post_days(*client, account.api_base(), *renewed, days);
    }
  }
  switch (outcome.kind) {
    case PostOutcome::Kind::Delivered:
      delete_listed(batch);
      logger->info("telemetry: {} day(s) delivered", batch.size());
      break;
    case PostOutcome::Kind::Dropped:
      delete_listed(batch);
      logger->warn("telemetry: {} day(s) dropped ({})", batch.size(), outcome.word);
      break;
    case PostOutcome::Kind::Stay:
      logger->info("telemetry: {} day(s) stay for a later attempt ({})", batch.size(), outcome.word);
      break;
  }
}

// Runs a flush after the first delay and then again and again through the given scheduler. The
// task lives only in the scheduled callbacks, each of which holds a shared pointer to it.
void start_telemetry_task(std::shared_ptr<Telemetry> telemetry, std::function<std::shared_ptr<account::AccountState>()> account,
                          Scheduler schedule, std::chrono::seconds first, std::chrono::seconds interval) {
  struct Task : std::enable_shared_from_this<Task> {
    std::weak_ptr<Telemetry> telemetry;
    std::function<std::shared_ptr<account::AccountState>()> account;
    Scheduler schedule;
    std::chrono::seconds interval;
    void run() {
      // Only a weak reference is kept between runs, so the task does not keep the Telemetry alive;
      // once that is gone, nothing more is scheduled and the chain ends.
      auto live = telemetry.lock();
      if (!live) return;
      // With no account function or no account yet, this round is skipped but the next is still
      // scheduled.
      if (auto state = account ? account() : nullptr) live->flush(*state);
      // The next one an interval after this one ended: never overlapping.
      schedule(interval, [self = shared_from_this()] { self->run(); });
    }
  };
  // Has to be owned by a shared_ptr, or shared_from_this() in run() would throw.
  auto task = std::make_shared<Task>();
  task->telemetry = std::move(telemetry);
  task->account = std::move(account);
  // Copied, not moved, since the call below still uses the parameter.
  task->schedule = schedule;
  task->interval = interval;
  schedule(first, [task] { task->run(); });
}

}  // namespace parlavo::diagnostics::telemetry
